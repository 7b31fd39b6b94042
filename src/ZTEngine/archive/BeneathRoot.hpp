// Files beneath a root folder, reached from a descriptor of that folder one step at a
// time and never through a symbolic link, so that what is checked is what is changed.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "ZTFoundation/FunctionRef.hpp"

namespace zt {

// An owned file descriptor, closed once. A failed open keeps its errno in `error()`.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    // Takes `fd`; a negative `fd` records the current errno.
    explicit FileDescriptor(int fd);
    static FileDescriptor failed(int error);
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // The errno of the open that failed; 0 for an open descriptor.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = EBADF;
};

// A path of one or more plain names joined by single "/": no leading or trailing "/",
// no empty, "." or ".." name, no NUL.
bool isPlainRelativePath(std::string_view relative);

// The folder at `path` itself (its own path may hold links: it is the trusted start).
FileDescriptor openFolder(const std::filesystem::path& path);

// Opens `relative` beneath the folder `base` with open(2) `flags` (O_CLOEXEC and
// O_NOFOLLOW are added) and `mode`; no step follows a symbolic link. ELOOP when a link
// is in the way, EINVAL for a path that is not plain, errno of the failing step otherwise.
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it, else one
// openat(O_NOFOLLOW) per name.
FileDescriptor openBeneath(int base, std::string_view relative, int flags, mode_t mode = 0);

// The folder that holds the last name of `relative` (opened for listing) and that name;
// `folder` is a failed descriptor when it cannot be reached.
struct BeneathEntry {
    FileDescriptor folder;
    std::string name;
};
BeneathEntry openParentBeneath(int base, std::string_view relative);

// Calls `visit` with each name in the folder `folder` but "." and ".."; false when the
// folder cannot be listed.
bool forEachEntry(int folder, FunctionRef<void(std::string_view name)> visit);

// Makes `top` and everything beneath it that belongs to this process's user owner-only:
// group and other bits are cleared on folders and regular files. Walked from descriptors,
// never through a link, at most 16 folders deep; another user's entries and anything that
// is neither a folder nor a regular file are left as they are. Returns how many changed.
std::size_t makeTreeOwnerOnly(const std::filesystem::path& top);

namespace detail {
// openBeneath by openat(O_NOFOLLOW) per name: what runs where openat2 is missing (ENOSYS).
FileDescriptor openBeneathByName(int base, std::string_view relative, int flags, mode_t mode);
}  // namespace detail

}  // namespace zt
