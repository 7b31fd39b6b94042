// Owner-only folders made whatever the umask, against a real temporary tree.
#include "ZTFoundation/PrivateFiles.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace zt {
namespace {

namespace fs = std::filesystem;

// Checks createPrivateDirectories against a temporary tree that Scratch makes and removes. The
// test builds folders and a plain file in it, calls the function, and reads the resulting modes
// back through modeOf. That helper uses lstat, so a symbolic link reports its own mode, and a
// failed lookup gives 0, which matches none of the expected modes.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

struct Scratch {
    fs::path path;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "zt-private-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() { fs::remove_all(path); }
};

TEST(PrivateFilesTest, MissingFoldersAreMadeOwnerOnlyAndExistingOnesKept) {
    Scratch s;
    // With the mask at 0 nothing is filtered from a requested mode, so the 0700 below must come
    // from the call itself. The mask belongs to the whole process, hence the restore.
    const auto previous = ::umask(0);
    fs::create_directory(s.path / "shared");
    fs::permissions(s.path / "shared", fs::perms(0755));
    // The empty last part makes the path end in a separator, and folders made that way must still
    // report true.
    EXPECT_TRUE(createPrivateDirectories(s.path / "shared" / "a" / "b" / ""));
    EXPECT_FALSE(createPrivateDirectories(s.path / "shared" / "a" / "b")) << "already there";
    ::umask(previous);
    EXPECT_EQ(modeOf(s.path / "shared"), 0755u) << "an existing folder is left as it is";
    EXPECT_EQ(modeOf(s.path / "shared" / "a"), 0700u);
    EXPECT_EQ(modeOf(s.path / "shared" / "a" / "b"), 0700u);

    std::ofstream(s.path / "file") << "x";
    EXPECT_THROW(createPrivateDirectories(s.path / "file"), fs::filesystem_error);
    EXPECT_THROW(createPrivateDirectories(s.path / "file" / "below"), fs::filesystem_error);
    EXPECT_THROW(createPrivateDirectories(""), fs::filesystem_error);
}

}  // namespace
}  // namespace zt
