/*
 * Creates owner-only folders and files through POSIX calls, passing the mode at creation so there
 * is no moment with wider permissions. Folder creation reports failures by exception or error
 * code, while the file functions return false.
 */
#include "ZTFoundation/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace zt {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool isFolder(const fs::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool createPrivateDirectories(const fs::path& path) {
    if (path.empty()) fail("cannot create folder", path, ENOENT);
    // The missing folders, deepest first; made from the top down.
    std::vector<fs::path> missing;
    // Walks up to the nearest existing folder. For "a/b/c" with only "a" present, missing holds
    // a/b/c, then a/b. A relative path ends when its parent is empty.
    for (fs::path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
        if (p.filename().empty() && p.has_parent_path() && p != p.parent_path()) continue;  // "a/b/"
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail("cannot create folder", p, ENOTDIR);
            break;
        }
        // Only ENOENT means "go on upwards"; an error such as EACCES says nothing about whether
        // the folder exists.
        if (errno != ENOENT) fail("cannot create folder", p, errno);
        missing.push_back(p);
        // The root is its own parent, so the walk would never end without this.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may make it meanwhile: a folder there is as good as ours.
        if (::mkdir(it->c_str(), privateFolderMode) != 0 && !(errno == EEXIST && isFolder(*it)))
            fail("cannot create folder", *it, errno);
    }
    return !missing.empty();
}

bool createPrivateDirectories(const fs::path& path, std::error_code& error) noexcept {
    error.clear();
    try {
        return createPrivateDirectories(path);
    } catch (const fs::filesystem_error& failure) {
        error = failure.code();
    } catch (const std::exception&) {
        // Reached by exceptions other than filesystem_error, such as a failed allocation while
        // building the paths; none may leave a noexcept function.
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    return false;
}

bool createPrivateFile(const fs::path& file) noexcept {
    // Without O_EXCL an existing file simply opens, its content and mode untouched. A symbolic
    // link as the last component makes open fail.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool replacePrivateFile(const fs::path& file, ByteView data) noexcept {
    static std::atomic<unsigned> counter{0};
    try {
        std::string temporary = file.string();
        temporary += ".tmp-";
        temporary += std::to_string(::getpid());
        temporary += '-';
        // The process id separates processes and the counter separates calls within one, so
        // concurrent writers get different names.
        temporary += std::to_string(counter.fetch_add(1));
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
        // O_EXCL refuses a name already in use; that file is not ours, so it is not unlinked.
        if (fd < 0) return false;
        bool ok = true;
        for (std::size_t done = 0; ok && done < data.size();) {
            // write may take only part: if 4 of 10 bytes go out, the next call starts at 4 and
            // asks for 6. A result of 0 counts as failure, so the loop cannot spin.
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        // close comes first in the condition so the descriptor is released even after a failed
        // write, and its own error also prevents the rename.
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
        ::unlink(temporary.c_str());
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace zt
