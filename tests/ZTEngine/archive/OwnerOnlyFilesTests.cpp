// Recordings are their user's alone: what the manager, the recorder, the archive and the
// index write is 0700/0600 whatever the umask, and an older tree is tightened at start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "ZTEngine/archive/ArchiveTestSupport.hpp"
#include "ZTEngine/archive/ManagerTestSupport.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kCameraA;

// Every folder and file under `top` (and `top` itself) with its permission bits; links are
// listed as they are, not followed.
std::map<fs::path, mode_t> modesUnder(const fs::path& top) {
    std::map<fs::path, mode_t> modes{{top, test::permissionsOf(top)}};
    for (const auto& entry : fs::recursive_directory_iterator(top))
        modes[entry.path()] = test::permissionsOf(entry.path());
    return modes;
}

// Expects 0700 for every folder and 0600 for every file under `top`; returns how many files.
std::size_t expectOwnerOnly(const fs::path& top) {
    std::size_t files = 0;
    for (const auto& [path, mode] : modesUnder(top)) {
        const auto status = fs::symlink_status(path);
        if (fs::is_directory(status)) {
            EXPECT_EQ(mode, 0700u) << path;
        } else if (fs::is_regular_file(status)) {
            EXPECT_EQ(mode, 0600u) << path;
            ++files;
        }
    }
    return files;
}

// Records a few seconds of camera A into whatever root the manager opens.
void recordAWhile(test::ManagerHarness& h) {
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    a.publishUntil(4);
    h.drainRecorder(kCameraA);
    h.await(h.manager->setRecording(false, kCameraA));
    ASSERT_EQ(h.segments(kCameraA).size(), 1u);
}

TEST(OwnerOnlyFilesTest, EverythingTheManagerRecordsIsOwnerOnlyWhateverTheUmask) {
    test::ScopedUmask mask(022);
    {
        test::ManagerHarness h;
        recordAWhile(h);
        EXPECT_TRUE(fs::exists(h.state / "Recordings.sqlite-wal")) << "the index is open in WAL mode";
        // The index with its -wal and -shm, the backup tag, the segment (and maybe a thumbnail).
        EXPECT_GE(expectOwnerOnly(h.state), 5u);
    }
    {
        test::TemporaryFolder picked;
        test::ManagerHarness h;
        h.await(h.manager->setFolder(picked.path()));
        recordAWhile(h);
        const auto root = picked.path() / "Zentaro Recordings";
        // .archive-id, CACHEDIR.TAG, the segment (and a thumbnail, when its writer was quick).
        EXPECT_GE(expectOwnerOnly(root), 3u);
        expectOwnerOnly(h.state);
    }
}

TEST(OwnerOnlyFilesTest, ThumbnailsAreOwnerOnly) {
    test::ScopedUmask mask(022);
    test::ArchiveFixture f;
    const auto path = kCameraA.toString() + "/2026/06/01/00/07-30.mp4";
    f.addSegment(path, std::chrono::system_clock::now(), 60, 10);
    f.run(f.archive->saveThumbnail(toBytes("heic"), f.file(path), std::chrono::system_clock::time_point(1s)));
    EXPECT_EQ(test::permissionsOf(f.file(path + ".thumbnails")), 0700u);
    EXPECT_EQ(test::permissionsOf(f.file(path + ".thumbnails/1000.heic")), 0600u);
}

// A tree from before (folders 0755, files 0644) is made owner-only at start, walked without
// following links and touching only what is ours.
TEST(OwnerOnlyFilesTest, AnOlderTreeIsTightenedAtStartAndNothingElse) {
    test::ScopedUmask mask(022);
    test::TemporaryFolder scratch;
    const auto state = scratch.path() / "state";
    const auto defaults = scratch.path() / "defaults.json";
    {
        test::ManagerHarness h(state, defaults);
        recordAWhile(h);
    }
    for (const auto& [path, mode] : modesUnder(state)) {
        const auto status = fs::symlink_status(path);
        if (fs::is_directory(status)) fs::permissions(path, fs::perms(0755));
        if (fs::is_regular_file(status)) fs::permissions(path, fs::perms(0644));
    }
    const auto outside = scratch.path() / "outside.txt";
    test::writeFile(outside, toBytes("not ours to change"));
    fs::permissions(outside, fs::perms(0644));
    fs::create_symlink(outside, state / "Recordings" / "link");
    const bool asRoot = ::geteuid() == 0;
    const auto foreign = state / "Recordings" / "foreign.txt";
    if (asRoot) {
        test::writeFile(foreign, toBytes("another user's"));
        fs::permissions(foreign, fs::perms(0644));
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    test::ManagerHarness h(state, defaults);
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    EXPECT_FALSE(h.issue());
    EXPECT_EQ(test::permissionsOf(outside), 0644u) << "a link is not followed";
    if (asRoot) {
        EXPECT_EQ(test::permissionsOf(foreign), 0644u) << "another user's file is left alone";
        fs::remove(foreign);
    } else {
        std::cout << "skipped (needs root to chown): another user's file\n";
    }
    fs::remove(state / "Recordings" / "link");
    EXPECT_GE(expectOwnerOnly(state), 5u);
}

}  // namespace
}  // namespace zt
