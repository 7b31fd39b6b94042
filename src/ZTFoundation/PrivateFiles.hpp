// Owner-only files and folders: what the application keeps on disk is readable by its own
// user alone, whatever the umask it was started with.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace zt {

inline constexpr mode_t privateFolderMode = 0700;
inline constexpr mode_t privateFileMode = 0600;

// As std::filesystem::create_directories, with every folder it makes created 0700 (an
// existing one is left as it is). True when it made `path`. Throws filesystem_error.
bool createPrivateDirectories(const std::filesystem::path& path);

}  // namespace zt
