// Opening beneath a root: with openat2 and with the walk by name that stands in for it,
// on a real tree with links that lead out of it and links that stay inside.
#include "ZTEngine/archive/BeneathRoot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;

// These tests check which relative paths are accepted beneath an open base folder, and that
// opening, creating, listing and changing permissions there never passes through a link. Tree
// supplies the real files: a root with links in it, and an outside folder those links can reach.
// Path checks come first, then opens by both routes, then the helpers for parent folders, entries
// and whole-tree permissions.
TEST(BeneathRootTest, PlainRelativePaths) {
    // Empty, "." and ".." components are refused even where the path would resolve, while a name
    // such as ".a" is fine. The last case passes its length of 3, because a string built from the
    // bare literal would stop at the NUL and become "a".
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {"a/b/c.mp4", true},
        {".a/b", true},
        {"", false},
        {"/a", false},
        {"a/", false},
        {"a//b", false},
        {"./a", false},
        {"a/./b", false},
        {"a/../b", false},
        {"..", false},
        {"a/..", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [path, plain] : cases) EXPECT_EQ(isPlainRelativePath(path), plain) << path;
}

// The order of the members matters: root and outside are built from folder's path. The constructor
// opens base last, once root exists.
struct Tree {
    test::TemporaryFolder folder;
    fs::path root = folder.path() / "root";
    fs::path outside = folder.path() / "outside";
    FileDescriptor base;
    Tree() {
        fs::create_directories(root / "cam" / "hour");
        fs::create_directories(outside / "hour");
        test::writeFile(root / "cam" / "hour" / "a.mp4", toBytes("inside"));
        // This mirrors the layout under root, so following the away link would find a real file
        // and the open would succeed, instead of failing with a harmless ENOENT.
        test::writeFile(outside / "hour" / "a.mp4", toBytes("outside"));
        test::writeFile(outside / "secret", toBytes("outside"));
        fs::create_directory_symlink(outside, root / "away");                    // leaves the root
        fs::create_directory_symlink(root / "cam", root / "alias");              // stays inside
        fs::create_symlink(outside / "secret", root / "cam" / "hour" / "link");  // a file link
        // The target is resolved from the link's own folder: from root/cam, two steps up is the
        // temporary folder, and outside lies there.
        fs::create_directory_symlink("../../outside", root / "cam" / "up");      // relative, leaves
        base = openFolder(root);
    }
};

TEST(BeneathRootTest, NoStepFollowsALink) {
    Tree t;
    ASSERT_TRUE(t.base);
    struct Case {
        std::string path;
        int flags;
        int error;  // 0: opens
    };
    // The alias case is refused although its target is inside the root: the rule is no links at
    // all, not merely no escape. In the same way "cam/../cam/hour/a.mp4" names an existing file
    // and still gives EINVAL, because the path is rejected for its form.
    const Case cases[] = {
        {"cam/hour/a.mp4", O_RDONLY, 0},
        {"cam/hour", O_RDONLY | O_DIRECTORY, 0},
        {"cam/hour/missing.mp4", O_RDONLY, ENOENT},
        {"cam/hour/a.mp4/x", O_RDONLY, ENOTDIR},
        {"away/hour/a.mp4", O_RDONLY, ELOOP},
        {"alias/hour/a.mp4", O_RDONLY, ELOOP},
        {"cam/up/secret", O_RDONLY, ELOOP},
        {"cam/hour/link", O_RDONLY, ELOOP},
        {"away", O_RDONLY | O_DIRECTORY, ELOOP},
        {"cam/../cam/hour/a.mp4", O_RDONLY, EINVAL},
        {"/etc/passwd", O_RDONLY, EINVAL},
    };
    for (const auto& c : cases) {
        // Both routes must give the same result for a path, so callers need not know which one
        // served them.
        for (const bool byName : {false, true}) {
            SCOPED_TRACE(c.path + (byName ? " (by name)" : " (openat2)"));
            const auto fd = byName ? detail::openBeneathByName(t.base.get(), c.path, c.flags, 0)
                                   : openBeneath(t.base.get(), c.path, c.flags);
            if (c.error == 0) {
                EXPECT_TRUE(fd);
                EXPECT_EQ(fd.error(), 0);
            } else {
                EXPECT_FALSE(fd);
                // A final link opened with O_DIRECTORY may be reported as not a folder.
                if (c.error == ELOOP && (c.flags & O_DIRECTORY)) {
                    EXPECT_TRUE(fd.error() == ELOOP || fd.error() == ENOTDIR) << fd.error();
                } else {
                    EXPECT_EQ(fd.error(), c.error) << std::strerror(fd.error());
                }
            }
        }
    }
}

TEST(BeneathRootTest, CreatesWithTheGivenModeAndReadsWhatItOpened) {
    Tree t;
    // With the umask cleared, the file's mode is exactly the one requested; a umask of 077 would
    // make a file created with 0666 look like 0600. The umask belongs to the whole process, so it
    // is put back before an assertion can leave the test.
    const auto previous = ::umask(0);
    const auto fd = openBeneath(t.base.get(), "cam/hour/new.mp4", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ::umask(previous);
    ASSERT_TRUE(fd);
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    // The mask drops the file type bits, which st_mode holds alongside the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(fs::exists(t.root / "cam" / "hour" / "new.mp4"));
    EXPECT_FALSE(openBeneath(t.base.get(), "away/new.mp4", O_WRONLY | O_CREAT, 0600));
    EXPECT_FALSE(fs::exists(t.outside / "new.mp4")) << "nothing is created through a link";
}

TEST(BeneathRootTest, ParentFolderAndItsEntries) {
    Tree t;
    auto place = openParentBeneath(t.base.get(), "cam/hour/a.mp4");
    ASSERT_TRUE(place.folder);
    EXPECT_EQ(place.name, "a.mp4");
    std::set<std::string> names;
    EXPECT_TRUE(forEachEntry(place.folder.get(), [&](std::string_view name) { names.emplace(name); }));
    // A set is compared because folder order is unspecified. "." and ".." must not be reported,
    // and the link appears by name without being followed.
    EXPECT_EQ(names, (std::set<std::string>{"a.mp4", "link"}));

    // The last name is only handed back, not opened, so a path ending in a link succeeds here. A
    // link among the folders before it fails, as the away case below shows.
    auto top = openParentBeneath(t.base.get(), "alias");
    ASSERT_TRUE(top.folder) << "a one-name path lives in the base itself";
    EXPECT_EQ(top.name, "alias");
    EXPECT_EQ(openParentBeneath(t.base.get(), "away/hour/a.mp4").folder.error(), ELOOP);
    EXPECT_EQ(openParentBeneath(t.base.get(), "a/../b").folder.error(), EINVAL);

    // Moving hands over ownership: the source must test as empty, so that just one object holds
    // the descriptor.
    FileDescriptor moved = std::move(place.folder);
    EXPECT_FALSE(place.folder);
    EXPECT_TRUE(moved);
    EXPECT_EQ(openFolder(t.folder.path() / "missing").error(), ENOENT);
}

TEST(BeneathRootTest, ATreeIsMadeOwnerOnlyWithoutFollowingLinksOrOpeningPipes) {
    Tree t;
    // Modes are set explicitly, so the counts below do not depend on the umask in force when the
    // tree was built.
    for (const auto& folder : {t.root, t.root / "cam", t.root / "cam" / "hour", t.outside})
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(t.root / "cam" / "hour" / "a.mp4", fs::perms(0644));
    fs::permissions(t.outside / "secret", fs::perms(0644));
    // Opening a pipe for reading normally blocks until a writer appears, so a walk that did this
    // would hang here.
    ASSERT_EQ(::mkfifo((t.root / "cam" / "pipe").c_str(), 0644), 0);
    fs::create_directory(t.root / "cam" / "private");
    fs::permissions(t.root / "cam" / "private", fs::perms(0700));
    // The result counts changes, not visits: three folders go from 0755 to 0700 and one file from
    // 0644 to 0600. The private folder already has 0700 and adds nothing.
    EXPECT_EQ(makeTreeOwnerOnly(t.root), 4u) << "root, cam, hour and a.mp4";
    EXPECT_EQ(test::permissionsOf(t.root), 0700u);
    EXPECT_EQ(test::permissionsOf(t.root / "cam" / "hour"), 0700u);
    EXPECT_EQ(test::permissionsOf(t.root / "cam" / "hour" / "a.mp4"), 0600u);
    EXPECT_EQ(test::permissionsOf(t.root / "cam" / "pipe"), 0644u) << "neither a folder nor a file";
    EXPECT_EQ(test::permissionsOf(t.outside), 0755u) << "reached only through links";
    EXPECT_EQ(test::permissionsOf(t.outside / "secret"), 0644u);
    EXPECT_EQ(makeTreeOwnerOnly(t.root), 0u) << "nothing left to change";
    EXPECT_EQ(makeTreeOwnerOnly(t.folder.path() / "missing"), 0u);
}

}  // namespace
}  // namespace zt
