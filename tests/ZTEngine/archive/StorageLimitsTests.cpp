// Low-space deletion and retention on real files and a real index; the low-space floor
// on a real size-limited volume, with a recorder writing between passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "ZTEngine/archive/ArchiveTestSupport.hpp"
#include "ZTStore/Connection.hpp"
#include "ZTStore/IndexDate.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::kCamera;

const auto base = sys_days{2026y / 6 / 1};
system_clock::time_point at(double seconds) {
    return base + duration_cast<system_clock::duration>(duration<double>(seconds));
}
// The recorder's layout: camera, UTC year, month, day and hour folders, minute-second.
std::string name(int i) {
    char text[96];
    std::snprintf(text, sizeof text, "%s/2026/06/%02d/%02d/%02d-00.mp4", kCamera.toString().c_str(),
                  1 + i / 1440, i / 60 % 24, i % 60);
    return text;
}

struct FakeVolume {
    std::shared_ptr<VolumeCapacity> reading = std::make_shared<VolumeCapacity>(VolumeCapacity{0, 2'000'000});
    RecordingArchive::CapacityReader reader() {
        return [r = reading](const fs::path&) { return std::optional<VolumeCapacity>(*r); };
    }
};

std::size_t remaining(test::ArchiveFixture& f) {
    return f.index->retentionCandidates(f.recordingFolder->id, true, std::nullopt, 100'000, 0).size();
}

TEST(StorageLimitsTest, TheFloorIsOneTwentiethOfTheVolume) {
    FakeVolume volume;
    test::ArchiveFixture f(volume.reader());
    f.addSegment(name(0), at(0), 60, 1);
    f.addSegment(name(1), at(60), 60, 2);
    *volume.reading = {2'000'000 / 20, 2'000'000};  // exactly at the floor: retention
    EXPECT_FALSE(f.onArchive([&] { return f.archive->enforceStorageNow(1'000'000, at(200), 86'400); }));
    EXPECT_EQ(remaining(f), 2u);
    *volume.reading = {2'000'000 / 20 - 1, 2'000'000};  // one byte below: a budget of 1 byte
    EXPECT_TRUE(f.onArchive([&] { return f.archive->enforceStorageNow(1'000'000, at(200), 86'400); }));
    EXPECT_FALSE(fs::exists(f.file(name(0))));
    EXPECT_TRUE(fs::exists(f.file(name(1)))) << "2 bytes are more than the budget";
}

TEST(StorageLimitsTest, ALowSpacePassRemovesAtMost256FilesAndOneGibibyte) {
    {
        FakeVolume volume;
        test::ArchiveFixture f(volume.reader());
        for (int i = 0; i < 300; ++i) f.addSegment(name(i), at(i * 60), 60, 1);
        *volume.reading = {0, 2'000'000};
        f.onArchive([&] { return f.archive->enforceStorageNow(1'000'000'000, at(1e6), 1e9); });
        EXPECT_EQ(remaining(f), 300u - 256u);
    }
    {
        FakeVolume volume;
        test::ArchiveFixture f(volume.reader());
        // The rows say 600 MB each (the files are small): the second would pass the 1 GiB cap.
        for (int i = 0; i < 3; ++i) {
            f.addSegment(name(i), at(i * 60), 60, 600'000'000, false);
            test::ArchiveFixture::writeFileOfSize(f.file(name(i)), 10);
        }
        f.addSegment(name(9), at(1000), 60, 2'000'000'000, false);
        *volume.reading = {0, 1'000'000'000'000};
        f.onArchive([&] { return f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
        EXPECT_EQ(remaining(f), 3u);
        EXPECT_FALSE(fs::exists(f.file(name(0))));
    }
}

TEST(StorageLimitsTest, LeasedFilesAreSkippedAndProtectedOnesComeLast) {
    FakeVolume volume;
    test::ArchiveFixture f(volume.reader());
    const auto id = f.recordingFolder->id;
    const auto event = UUID::random();
    f.index->insertSceneEvent(IndexedSceneEvent{
        event.toString(), kCamera.toString(), "person", at(100), at(110), 0, 0, 1, 1, 0.9, {}});
    f.index->finishEvent(event, at(110));
    f.addSegment(name(0), at(0), 60, 10);    // unprotected
    f.addSegment(name(1), at(90), 60, 10);   // protected by the event
    f.addSegment(name(2), at(200), 60, 10);  // unprotected, newer
    ASSERT_TRUE(f.index->retentionCandidates(id, true, std::nullopt, 10, 0).back().eventProtected);
    auto [rows, lease] = f.run(f.archive->leaseForPlayback(kCamera, at(0), at(60)));
    ASSERT_EQ(rows.size(), 1u);
    *volume.reading = {0, 2'000'000};
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    // The leased row was skipped, so the protected one is never reached.
    EXPECT_TRUE(fs::exists(f.file(name(0))));
    EXPECT_TRUE(fs::exists(f.file(name(1))));
    EXPECT_FALSE(fs::exists(f.file(name(2))));
    lease.reset();
    f.onArchive([] {});
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_FALSE(fs::exists(f.file(name(0))));
    EXPECT_FALSE(fs::exists(f.file(name(1)))) << "protected rows go last, when nothing else is left";
}

TEST(StorageLimitsTest, PendingBytesAreCreditedAndResetAcrossPasses) {
    FakeVolume volume;  // a volume that reports freed space only later
    test::ArchiveFixture f(volume.reader());
    for (int i = 0; i < 10; ++i) f.addSegment(name(i), at(i * 60), 60, 10'000);
    *volume.reading = {100'000 - 30'000, 2'000'000};  // 30 kB short
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(remaining(f), 7u);
    EXPECT_EQ(f.archive->pendingEmergencyBytes(), 30'000);
    // The volume now reports 20 kB of them: the rest is still pending, nothing more goes.
    *volume.reading = {100'000 - 10'000, 2'000'000};
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(remaining(f), 7u);
    EXPECT_EQ(f.archive->pendingEmergencyBytes(), 10'000);
    // Another volume (the total changed): pending starts again from 0.
    *volume.reading = {190'000, 4'000'000};
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(remaining(f), 6u);
    // Above the floor: both forgotten.
    *volume.reading = {300'000, 4'000'000};
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(f.archive->pendingEmergencyBytes(), 0);
    EXPECT_FALSE(f.archive->lastEmergencySample());
}

TEST(StorageLimitsTest, DeleteSegmentOutcomes) {
    test::ArchiveFixture f;
    f.addSegment(name(0), at(0), 60, 10);
    fs::create_hard_link(f.file(name(0)), f.folder.path() / "second-link.mp4");
    f.addSegment(name(1), at(60), 60, 10);
    f.addSegment("CAM/../../outside.mp4", at(120), 60, 10, false);
    test::ArchiveFixture::writeFileOfSize(f.folder.path() / "outside.mp4", 10);
    f.addSegment(name(3), at(180), 60, 10, false);  // no file
    fs::create_directories(f.file(name(4)));
    f.addSegment(name(4), at(240), 60, 10, false);  // a folder, not a file
    test::writeFile(f.file(name(1)).string() + ".thumbnails", toBytes(""));
    fs::remove(f.file(name(1)).string() + ".thumbnails");
    fs::create_directories(f.file(name(1)).string() + ".thumbnails");
    test::writeFile(f.file(name(1)).string() + ".thumbnails/5.heic", toBytes("t"));

    auto rows = f.index->retentionCandidates(f.recordingFolder->id, true, std::nullopt, 100, 0);
    std::map<std::string, std::optional<bool>> outcomes;
    for (const auto& row : rows)
        outcomes[row.path] = f.onArchive([&] { return f.archive->deleteSegment(row); });
    EXPECT_EQ(outcomes[name(0)], false) << "another hard link: no space freed";
    EXPECT_EQ(outcomes[name(1)], true);
    EXPECT_EQ(outcomes["CAM/../../outside.mp4"], false);
    EXPECT_TRUE(fs::exists(f.folder.path() / "outside.mp4")) << "a dot-dot path never touches a file";
    EXPECT_EQ(outcomes[name(3)], false);
    EXPECT_EQ(outcomes[name(4)], false);
    EXPECT_TRUE(fs::is_directory(f.file(name(4)))) << "not a regular file: left alone";
    EXPECT_FALSE(fs::exists(f.file(name(1)).string() + ".thumbnails")) << "its thumbnails went with it";
    EXPECT_EQ(remaining(f), 0u);

    // A root whose volume went: nothing is touched, rows survive.
    f.addSegment(name(5), at(300), 60, 10);
    fs::rename(f.root, f.folder.path() / "unmounted");
    auto row = f.index->retentionCandidates(f.recordingFolder->id, true, std::nullopt, 100, 0).at(0);
    EXPECT_EQ(f.onArchive([&] { return f.archive->deleteSegment(row); }), std::nullopt);
    EXPECT_EQ(remaining(f), 1u);
}

// Only what the recorder writes is ever deleted: a row naming any other file (ours, or
// one a damaged or crafted index names) loses its row and leaves the file alone.
TEST(StorageLimitsTest, OnlySegmentFilesAreDeleted) {
    test::ArchiveFixture f;
    const std::string camera = kCamera.toString();
    const std::string hour = camera + "/2026/06/01/00/";
    fs::create_directories(f.file(camera + "/2026/06/01/05"));
    fs::create_directory_symlink(f.file(camera + "/2026/06/01/05"), f.file(camera + "/2026/06/01/06"));
    const char* const kept[] = {
        "CACHEDIR.TAG",
        ".archive-id",
        "CAM/x.mp4",
        "6f1a2b3c-0000-4000-8000-00000000cafe/2026/06/01/00/07-30.mp4",  // lower case: not our text
        "NOT-A-UUID/2026/06/01/00/07-30.mp4",
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/13/01/00/07-30.mp4",  // month 13
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/6/01/00/07-30.mp4",   // one-digit month
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/32/00/07-30.mp4",
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/01/24/07-30.mp4",
        "6F1A2B3C-0000-4000-8000-00000000CAFE/+2026/06/01/00/07-30.mp4",
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/01/00/.x.mp4",  // hidden
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/01/00/07-30.mov",
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/01/00/07-29.mp4/x.mp4",
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/01/06/07-30.mp4",  // a linked hour folder
        "6F1A2B3C-0000-4000-8000-00000000CAFE/2026/06/01/07-30.mp4",     // no hour folder
    };
    int i = 0;
    for (const char* path : kept) {
        const auto file = f.file(path);
        if (!fs::exists(file.parent_path())) fs::create_directories(file.parent_path());
        f.addSegment(path, at(i++ * 60), 60, 10);
    }
    f.addSegment(hour + "07-30.mp4", at(3600), 60, 10);
    f.addSegment(hour + "07-31-2.mp4", at(3660), 60, 10);  // a name clash's file

    for (const auto& row : f.index->retentionCandidates(f.recordingFolder->id, true, std::nullopt, 100, 0)) {
        const auto outcome = f.onArchive([&] { return f.archive->deleteSegment(row); });
        const bool segment = row.path == hour + "07-30.mp4" || row.path == hour + "07-31-2.mp4";
        EXPECT_EQ(outcome, std::optional<bool>(segment)) << row.path;
        EXPECT_EQ(fs::exists(fs::symlink_status(f.file(row.path))), !segment) << row.path;
    }
    EXPECT_EQ(remaining(f), 0u) << "every row went";
    EXPECT_TRUE(fs::exists(f.file(camera + "/2026/06/01/05/07-30.mp4"))) << "not through the link";
}

TEST(StorageLimitsTest, RetentionByAgeAndQuota) {
    test::ArchiveFixture f;
    const double day = 86'400;
    for (int i = 0; i < 6; ++i) f.addSegment(name(i), at(i * day), 60, 100);
    f.index->insertSceneEvent(IndexedSceneEvent{
        UUID::random().toString(), kCamera.toString(), "person", at(10), at(20), 0, 0, 1, 1, 0.9, {}});
    f.index->finishSegment(f.recordingFolder->id, kCamera, name(0), at(0), at(60), 100, true);  // protect it
    f.index->beginSegment(f.recordingFolder->id, kCamera, name(100), at(0));
    // Keep 3 days at day 6, under quota: the unprotected rows ending more than 3 days ago.
    EXPECT_FALSE(f.onArchive([&] { return f.archive->enforceStorageNow(1'000'000, at(6 * day), 3 * day); }));
    EXPECT_EQ(remaining(f), 4u);
    EXPECT_TRUE(fs::exists(f.file(name(0)))) << "protected";
    EXPECT_FALSE(fs::exists(f.file(name(2))));
    EXPECT_TRUE(fs::exists(f.file(name(3))));
    // Over quota (400 bytes with a quota of 250): oldest unprotected first until under it.
    f.onArchive([&] { return f.archive->enforceStorageNow(250, at(6 * day), 3650 * day); });
    EXPECT_FALSE(fs::exists(f.file(name(3))));
    EXPECT_FALSE(fs::exists(f.file(name(4))));
    EXPECT_TRUE(fs::exists(f.file(name(5))));
    EXPECT_TRUE(fs::exists(f.file(name(0))));
}

// A pass deleting thousands of rows must not grow the index's log: one transaction per
// row (some 200 kB of log each with 32 KiB pages) outruns the background checkpointer and
// could fill the disk the pass is freeing. Afterwards the log is emptied.
TEST(StorageLimitsTest, APassLeavesTheIndexLogSmall) {
    constexpr int count = 2000;
    struct Case {
        const char* name;
        bool lowSpace;  // the volume below its floor: a low-space pass at its removal cap
        std::size_t left;
    };
    for (const auto& c : {Case{"retention over quota", false, 0},
                          Case{"low space", true, count - RecordingArchive::emergencyRemovalCap}}) {
        SCOPED_TRACE(c.name);
        FakeVolume volume;  // nothing available
        test::ArchiveFixture f(c.lowSpace ? volume.reader() : test::ArchiveFixture::roomyVolume());
        const std::string camera = kCamera.toString();
        f.index->database().write([&](Connection& connection) {
            for (int i = 0; i < count; ++i) {
                const auto path = name(i);
                fs::create_directories(f.file(path).parent_path());
                test::ArchiveFixture::writeFileOfSize(f.file(path), 10);
                connection.execute(
                    "INSERT INTO recordingSegment (location, path, camera, start, end, bytes, complete,"
                    " eventProtected) VALUES (?, ?, ?, ?, ?, 10, 1, 0)",
                    {SQLValue(f.recordingFolder->id.toString()), SQLValue(path), SQLValue(camera),
                     SQLValue(IndexDate::format(at(i * 60.0))),
                     SQLValue(IndexDate::format(at(i * 60.0 + 60)))});
            }
        });
        // Over quota by everything: retention removes every row, oldest first.
        EXPECT_EQ(
            f.onArchive([&] { return f.archive->enforceStorageNow(0, at(count * 60.0), 3650 * 86'400.0); }),
            c.lowSpace);
        EXPECT_EQ(remaining(f), c.left);
        EXPECT_FALSE(fs::exists(f.file(name(0))));
        EXPECT_LT(fs::file_size(f.folder.path() / "Recordings.sqlite-wal"), 4u * 1024 * 1024);
    }
}

// A writer inside the tree swaps a camera folder for a link to an outside folder of the
// same shape (2,000 files) while retention passes run: no outside file is ever deleted, and
// once the writer stops the inside files still go.
TEST(StorageLimitsTest, ASwappedCameraFolderNeverLeadsADeletionOutside) {
    test::ArchiveFixture f;
    constexpr int count = 2000;
    const std::string camera = kCamera.toString();
    const auto relative = [&](int i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/2026/06/01/%02d/%02d-%02d.mp4", camera.c_str(), i / 100,
                      (i % 100) / 60, (i % 100) % 60);
        return std::string(name);
    };
    const auto outside = f.folder.path() / "outside";
    std::vector<fs::path> outsideFiles;
    for (int i = 0; i < count; ++i) {
        for (const auto& tree : {f.root, outside}) {
            fs::create_directories((tree / relative(i)).parent_path());
            test::ArchiveFixture::writeFileOfSize(tree / relative(i), 10);
        }
        outsideFiles.push_back(outside / relative(i));
        if (i % 10 == 0) {
            for (const auto& tree : {f.root, outside}) {
                const auto thumbnail = tree / (relative(i) + ".thumbnails") / "1000.heic";
                fs::create_directories(thumbnail.parent_path());
                test::writeFile(thumbnail, toBytes("t"));
                if (tree == outside) outsideFiles.push_back(thumbnail);
            }
        }
    }
    const auto indexed = [&] {
        std::set<std::string> paths;
        for (const auto& row :
             f.index->retentionCandidates(f.recordingFolder->id, true, std::nullopt, 100'000, 0))
            paths.insert(row.path);
        return paths;
    };
    const auto log =
        Connection::open((f.folder.path() / "Recordings.sqlite").string(), Connection::Mode::writer);
    // Rows for the files [from, to) still inside that have none (a pass drops the rows it cannot
    // use), in one transaction; then the index's log is emptied, so the passes' one-row
    // deletions (some 200 kB of log each) never pile up on disk.
    const auto index = [&](int from, int to) {
        const auto present = indexed();
        f.index->database().write([&](Connection& c) {
            for (int i = from; i < to; ++i) {
                const auto path = relative(i);
                if (present.contains(path) || !fs::exists(f.file(path))) continue;
                c.execute(
                    "INSERT INTO recordingSegment (location, path, camera, start, end, bytes, complete,"
                    " eventProtected) VALUES (?, ?, ?, ?, ?, 10, 1, 0)",
                    {SQLValue(f.recordingFolder->id.toString()), SQLValue(path), SQLValue(camera),
                     SQLValue(IndexDate::format(at(i))), SQLValue(IndexDate::format(at(i + 1)))});
            }
        });
        // Busy while the index's own checkpointer runs: tried again until it is through.
        for (int attempt = 0; attempt < 10'000 && log->fetchInt64("PRAGMA wal_checkpoint(TRUNCATE)") != 0;
             ++attempt)
            std::this_thread::yield();
    };

    // The writer exchanges the camera folder with a link to the outside one and back, each
    // step one atomic rename (where the file system cannot, by rename and symlink).
    const auto cameraFolder = f.root / camera;
    const auto aside = f.root / (camera + ".aside");
    fs::create_directory_symlink(outside / camera, aside);
    const bool exchanges =
        ::renameat2(AT_FDCWD, cameraFolder.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE) == 0 &&
        ::renameat2(AT_FDCWD, cameraFolder.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE) == 0;
    if (!exchanges) fs::remove(aside);
    const auto swapOnce = [&] {
        if (exchanges) {
            ::renameat2(AT_FDCWD, cameraFolder.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE);
            std::this_thread::yield();
            ::renameat2(AT_FDCWD, cameraFolder.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE);
        } else {
            ::rename(cameraFolder.c_str(), aside.c_str());
            ::symlink((outside / camera).c_str(), cameraFolder.c_str());
            std::this_thread::yield();
            ::unlink(cameraFolder.c_str());
            ::rename(aside.c_str(), cameraFolder.c_str());
        }
    };
    std::atomic<bool> swapping{false}, stop{false};
    std::mutex cycle;  // held for one swap and back; taken by the test to wait for the tree
    std::thread swapper([&] {
        for (int swaps = 0; swaps < 1'000'000 && !stop;) {
            {
                std::lock_guard lock(cycle);
                if (swapping) {
                    swapOnce();
                    ++swaps;
                    continue;
                }
            }
            std::this_thread::yield();
        }
    });
    // 250 files a pass, each pass finding exactly those rows old enough (they ended more than
    // a second before its `now`), so the log emptied between passes stays small.
    constexpr int perPass = 250;
    const auto passes = [&](bool swap) {
        for (int pass = 1; pass <= count / perPass; ++pass) {
            index((pass - 1) * perPass, pass * perPass);
            swapping = swap;
            f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(pass * perPass + 2), 1); });
            swapping = false;
            std::lock_guard wait(cycle);  // a swap under way is undone first
        }
    };
    passes(true);
    passes(true);  // again for the rows dropped while the link was in place
    stop = true;
    swapper.join();
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(cameraFolder))) << "the tree is restored";

    std::size_t gone = 0;
    for (const auto& file : outsideFiles) gone += fs::exists(fs::symlink_status(file)) ? 0 : 1;
    EXPECT_EQ(gone, 0u) << "outside files deleted through the swapped folder";

    passes(false);
    int left = 0;
    for (int i = 0; i < count; ++i) left += fs::exists(f.file(relative(i))) ? 1 : 0;
    EXPECT_EQ(left, 0) << "without the writer every inside file goes";
    EXPECT_TRUE(indexed().empty());
}

// Moves the calling thread into a mount namespace of its own, whose mounts stay out of
// the host's. Threads started afterwards (the archive's pool) share it; threads started
// before would not see its mounts.
bool enterPrivateMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A size-limited tmpfs (needs root).
class SmallVolume {
  public:
    SmallVolume(const fs::path& where, const char* size) : path_(where) {
        fs::create_directories(where);
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            error_ = std::strerror(errno);
    }
    ~SmallVolume() {
        if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    fs::path path_;
    std::string error_;
};

// Recorders keep writing between passes: what a pass freed is measured right after it, so
// free space does not sink pass after pass (the net change of free space would count the
// recorders' writes as frees that never came).
TEST(StorageLimitsTest, FreeSpaceHoldsWhileARecorderKeepsWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
    if (!enterPrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    test::ArchiveFixture f(&VolumeCapacity::read);
    SmallVolume volume(f.root, "32m");
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error();
    const auto total = VolumeCapacity::read(f.root)->total;
    const std::int64_t fileSize = 512 * 1024;
    int next = 0;
    // Fill to just above the floor with finished files.
    while (VolumeCapacity::read(f.root)->available > total / 20 + 2 * fileSize) {
        f.addSegment(name(next), at(next * 60.0), 60, fileSize);
        ++next;
    }
    // The recorder's current file grows by 300 kB between passes; each pass finishes it and
    // starts the next, as one-minute segments would.
    std::vector<std::int64_t> availableAfter;
    for (int pass = 0; pass < 40; ++pass) {
        const auto path = name(next);
        const auto url = f.file(path);
        f.index->beginSegment(f.recordingFolder->id, kCamera, path, at(next * 60.0));
        fs::create_directories(url.parent_path());
        test::ArchiveFixture::writeFileOfSize(url, 300 * 1024);
        f.index->finishSegment(f.recordingFolder->id, kCamera, path, at(next * 60.0), at(next * 60.0 + 60),
                               300 * 1024, true);
        ++next;
        f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(next * 60.0), 1e9); });
        availableAfter.push_back(VolumeCapacity::read(f.root)->available);
    }
    // Never below the floor by more than the oldest file (a smaller shortfall waits until it
    // reaches that file's size) and one pass's writing, and no downward drift.
    for (std::size_t i = 0; i < availableAfter.size(); ++i) {
        EXPECT_GE(availableAfter[i], total / 20 - fileSize - 300 * 1024) << "pass " << i;
    }
    EXPECT_GE(availableAfter.back(), availableAfter[availableAfter.size() / 2] - fileSize);
}

}  // namespace
}  // namespace zt
