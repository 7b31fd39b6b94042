/*
 * Opens, lists and tightens files below a folder descriptor without following symbolic links on
 * the way. A relative path is first checked as text, then resolved in one step by the kernel's
 * openat2, or name by name where that call does not exist. Failures travel as an errno inside the
 * returned descriptor, so nothing here reports them by exception. The permission walk at the end
 * builds on the same descriptors: it decides on an opened file and changes that same file.
 */
#include "ZTEngine/archive/BeneathRoot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zt {

// Reads errno at construction, so no other call may come between the failing open and this
// constructor. Every negative value is stored as -1.
FileDescriptor::FileDescriptor(int fd) : fd_(fd < 0 ? -1 : fd), error_(fd < 0 ? errno : 0) {}

FileDescriptor FileDescriptor::failed(int error) {
    FileDescriptor out;
    out.error_ = error;
    return out;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_), error_(other.error_) {
    // The emptied object looks like a default one: its destructor closes nothing and its error is
    // EBADF.
    other.fd_ = -1;
    other.error_ = EBADF;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
        other.error_ = EBADF;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool isPlainRelativePath(std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const auto end = relative.find('/', start);
        const auto name = relative.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty name covers three cases at once: "/a" starts with one, "a//b" has one in the
        // middle and "a/" ends with one.
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

FileDescriptor openFolder(const std::filesystem::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// Once a kernel says it has no openat2, it is not asked again.
std::atomic<bool> openat2Missing{false};

int retryingOpenat(int base, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(base, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

namespace detail {

// Walks one name at a time. For "a/b/c.mp4" it opens a beneath the base, b beneath a, and then
// c.mp4 beneath b with the caller's flags, so those flags apply to the last name alone.
FileDescriptor openBeneathByName(int base, std::string_view relative, int flags, mode_t mode) {
    if (!isPlainRelativePath(relative)) return FileDescriptor::failed(EINVAL);
    FileDescriptor current;
    // The base is only borrowed and stays open; the folders opened on the way belong to `current`.
    int at = base;
    std::size_t start = 0;
    while (true) {
        const auto end = relative.find('/', start);
        const std::string name(relative.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return FileDescriptor(retryingOpenat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
        // A link in place of a folder fails here (ELOOP or ENOTDIR), never leads on.
        FileDescriptor next(
            retryingOpenat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!next) {
            // O_PATH | O_NOFOLLOW reports a link as not a folder; it is reported as openat2 does.
            struct stat info {};
            // The first error is already stored in `next`, so this fstatat may overwrite errno.
            if (next.error() == ENOTDIR && ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                return FileDescriptor::failed(ELOOP);
            return next;
        }
        // The move closes the folder of the step before, which has served its purpose once `next`
        // is open. From here `at` must be taken from the new owner.
        current = std::move(next);
        at = current.get();
        start = end + 1;
    }
}

}  // namespace detail

FileDescriptor openBeneath(int base, std::string_view relative, int flags, mode_t mode) {
    if (!isPlainRelativePath(relative)) return FileDescriptor::failed(EINVAL);
    // Relaxed order is enough: the flag only ever turns true, and a thread that misses the change
    // just asks the kernel once more.
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        const std::string path(relative);
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        // openat2 refuses a mode with EINVAL when nothing can be created. O_TMPFILE contains the
        // O_DIRECTORY bit, so all its bits are compared; otherwise a plain folder open would pass
        // for one.
        how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        // Counts EAGAIN alone. The eighth one is handed to the caller, while an interrupted call
        // is repeated without limit.
        int tries = 0;
        // EAGAIN: a rename raced the walk; it is safe to try again.
        do {
            fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 8)));
        // Every answer but ENOSYS is final. A link reported as ELOOP, for instance, is not tried
        // again by name.
        if (fd >= 0 || errno != ENOSYS) return FileDescriptor(static_cast<int>(fd));
        openat2Missing.store(true, std::memory_order_relaxed);
    }
    return detail::openBeneathByName(base, relative, flags, mode);
}

// For "a/b/c.mp4" this gives the folder a/b and the name "c.mp4". The last name is neither opened
// nor looked up, so it need not exist.
BeneathEntry openParentBeneath(int base, std::string_view relative) {
    if (!isPlainRelativePath(relative)) return {FileDescriptor::failed(EINVAL), {}};
    const auto slash = relative.rfind('/');
    std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    // A single name lies in the base itself. The base is duplicated because the result closes its
    // descriptor, and the caller's must stay open.
    if (slash == std::string_view::npos)
        return {FileDescriptor(::fcntl(base, F_DUPFD_CLOEXEC, 0)), std::move(name)};
    return {openBeneath(base, relative.substr(0, slash), O_RDONLY | O_DIRECTORY), std::move(name)};
}

bool forEachEntry(int folder, FunctionRef<void(std::string_view name)> visit) {
    // fdopendir takes over its descriptor: it gets its own, reading from the start.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        ::close(own);
        return false;
    }
    // The name points into the directory entry and holds only during the visit; a visitor that
    // needs it later must copy it.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        visit(name);
    }
    ::closedir(listing);
    return true;
}

namespace {

constexpr int maximumDepth = 16;

// Clears the group and other bits of what `fd` holds, when it is this user's and of the kind
// it was opened as.
bool makeOwnerOnly(int fd, bool folder) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    // Nothing to clear means no change, so the entry is not counted.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
    // 0755 becomes 0700 and 0644 becomes 0600. The mask 07777 drops the file type bits but keeps
    // setuid, setgid and sticky.
    return ::fchmod(fd, info.st_mode & 07777 & ~(S_IRWXG | S_IRWXO)) == 0;
}

void makeEntriesOwnerOnly(int folder, int depth, std::size_t& changed) {
    // Names are gathered first, so the listing is closed before the walk goes deeper and each
    // level keeps just one folder open.
    std::vector<std::string> names;
    forEachEntry(folder, [&](std::string_view name) { names.emplace_back(name); });
    for (const auto& name : names) {
        struct stat info {};
        // This look at the entry only chooses how to open it. makeOwnerOnly checks owner and kind
        // again on the opened descriptor, because the name may stand for something else by then.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::geteuid())
            continue;
        if (S_ISDIR(info.st_mode)) {
            const FileDescriptor child(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) continue;
            if (makeOwnerOnly(child.get(), true)) ++changed;
            // The entries of the top folder are at depth 1. A folder at depth 16 is still
            // tightened itself, but its contents are not visited.
            if (depth < maximumDepth) makeEntriesOwnerOnly(child.get(), depth + 1, changed);
        } else if (S_ISREG(info.st_mode)) {
            // Non-blocking: should a pipe be swapped in since fstatat, opening it does not wait.
            const FileDescriptor file(
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (file && makeOwnerOnly(file.get(), false)) ++changed;
        }
    }
}

}  // namespace

std::size_t makeTreeOwnerOnly(const std::filesystem::path& top) {
    const auto root = openFolder(top);
    if (!root) return 0;
    // When the top folder belongs to another user it stays as it is, yet its entries are still
    // walked and judged one by one.
    std::size_t changed = makeOwnerOnly(root.get(), true) ? 1 : 0;
    makeEntriesOwnerOnly(root.get(), 1, changed);
    return changed;
}

}  // namespace zt
