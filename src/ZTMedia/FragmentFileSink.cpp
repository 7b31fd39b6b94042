#include "ZTMedia/FragmentFileSink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ZTFoundation/PrivateFiles.hpp"

namespace zt {

FragmentFileSink::FragmentFileSink(const std::filesystem::path& url) : url_(url) {
    // Exclusive: two recorders racing for one name must never truncate each other's file.
    fd_ = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, privateFileMode);
    if (fd_ < 0) {
        throw std::filesystem::filesystem_error("cannot create recording file", url,
                                                std::error_code(errno, std::generic_category()));
    }
    syncFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

FragmentFileSink::~FragmentFileSink() {
    close();
    if (syncFd_ >= 0) ::close(syncFd_);
}

void FragmentFileSink::receive(ByteView data, SegmentType type) {
    std::lock_guard lock(mutex_);
    if (error_ || fd_ < 0) return;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::error_code(n < 0 ? errno : ENOSPC, std::generic_category());
            // A torn block would only be cut off by repair later; keep the file a clean prefix now.
            if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) {
                // Nothing more to do: repair cuts the torn tail when the archive recovers the file.
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes_ += static_cast<std::int64_t>(data.size());
    if (type == SegmentType::separable) ++fragments_;
    synced_ = false;
}

void FragmentFileSink::sync() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // After a write error too: the whole blocks before it are still worth keeping. The first
    // error stays the one reported.
    auto note = [this](int code) {
        if (!error_) error_ = std::error_code(code, std::generic_category());
    };
    int status;
    do {
        status = ::fdatasync(fd_);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        note(errno);
        return;
    }
    // A new file's name lives in its folder: without this a power loss can lose the whole file.
    const std::filesystem::path folder = url_.has_parent_path() ? url_.parent_path() : ".";
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        note(errno);
        return;
    }
    do {
        status = ::fsync(directory);
    } while (status != 0 && errno == EINTR);
    const int syncError = status != 0 ? errno : 0;
    ::close(directory);
    // Some file systems cannot sync a folder (EINVAL); the file's own data is on disk.
    if (syncError != 0 && syncError != EINVAL) {
        note(syncError);
        return;
    }
    synced_ = true;
}

namespace {
int syncFolderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return errno;
    int status;
    do {
        status = ::fsync(directory);
    } while (status != 0 && errno == EINTR);
    const int syncError = status != 0 ? errno : 0;
    ::close(directory);
    // Some file systems cannot sync a folder (EINVAL).
    return syncError == EINVAL ? 0 : syncError;
}
}  // namespace

void FragmentFileSink::syncWritten(bool directory) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        fd = syncFd_ >= 0 ? syncFd_ : fd_;
        if (fd == fd_) {
            // No second descriptor: sync under the lock rather than race close().
            int status;
            do {
                status = ::fdatasync(fd);
            } while (status != 0 && errno == EINTR);
            if (status != 0 && !error_) error_ = std::error_code(errno, std::generic_category());
            return;
        }
    }
    int status;
    do {
        status = ::fdatasync(fd);
    } while (status != 0 && errno == EINTR);
    int failure = status != 0 ? errno : 0;
    if (failure == 0 && directory) failure = syncFolderOf(url_);
    if (failure != 0) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::error_code(failure, std::generic_category());
    }
}

void FragmentFileSink::startWriteBack() {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || syncFd_ < 0) return;
        fd = syncFd_;
    }
    // Only a head start for the sync that follows: a failure here shows there too.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool FragmentFileSink::isSynced() const {
    std::lock_guard lock(mutex_);
    return synced_;
}

FragmentFileSink::Totals FragmentFileSink::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return {bytes_, fragments_, error_};
}

std::optional<std::error_code> FragmentFileSink::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

FragmentFileSink::Totals FragmentFileSink::totals() const {
    std::lock_guard lock(mutex_);
    return {bytes_, fragments_, error_};
}

}  // namespace zt
