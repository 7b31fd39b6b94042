// Owner-only files and folders: what the application keeps on disk is readable by its own
// user alone, whatever the umask it was started with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

inline constexpr mode_t privateFolderMode = 0700;
inline constexpr mode_t privateFileMode = 0600;

// As std::filesystem::create_directories, with every folder it makes created 0700 (an
// existing one is left as it is). True when it made `path`. Throws filesystem_error.
bool createPrivateDirectories(const std::filesystem::path& path);
// The same, reporting a failure in `error` instead.
bool createPrivateDirectories(const std::filesystem::path& path, std::error_code& error) noexcept;

// Makes `file` an empty 0600 file unless something is there already (which is left as it
// is); for a file another library creates with the umask's mode. False when it cannot.
bool createPrivateFile(const std::filesystem::path& file) noexcept;

// Replaces `file` with `data` atomically: written 0600 under a temporary name beside it,
// then renamed over it. False (and nothing left behind) when it cannot.
bool replacePrivateFile(const std::filesystem::path& file, ByteView data) noexcept;

}  // namespace zt
