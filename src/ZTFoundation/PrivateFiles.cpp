#include "ZTFoundation/PrivateFiles.hpp"

#include <sys/stat.h>

#include <cerrno>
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
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool createPrivateDirectories(const fs::path& path) {
    if (path.empty()) fail("cannot create folder", path, ENOENT);
    // The missing folders, deepest first; made from the top down.
    std::vector<fs::path> missing;
    for (fs::path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
        if (p.filename().empty() && p.has_parent_path() && p != p.parent_path()) continue;  // "a/b/"
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail("cannot create folder", p, ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail("cannot create folder", p, errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may make it meanwhile: a folder there is as good as ours.
        if (::mkdir(it->c_str(), privateFolderMode) != 0 && !(errno == EEXIST && isFolder(*it)))
            fail("cannot create folder", *it, errno);
    }
    return !missing.empty();
}

}  // namespace zt
