/*
 * Tests a RecordingManager against the platform: a fake logind on a bus, real mounts, a process
 * killed while recording, and cameras streamed from local RTSP servers. Where a test swaps in a
 * real inhibitor or real volume notices, it creates the harness without a manager, sets the part
 * and then calls makeManager. Results from other threads or processes arrive at their own pace, so
 * they are polled up to a real-time limit. The crash test runs this same executable again as its
 * child, selected by an environment variable.
 */
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZTEngine/archive/ManagerTestSupport.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/archive/SleepInhibitor.hpp"
#include "ZTEngine/archive/VolumeWatcher.hpp"
#include "ZTEngine/live/CameraStream.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/logind/FakeLogind.hpp"

extern char** environ;

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::kCameraA;
using test::kCameraB;

// Polls until the condition holds. The condition is tested before the deadline, so one that
// already holds passes at once, and one that comes true during the last sleep still counts.
template <class Predicate>
bool eventually(Predicate p, std::chrono::seconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Logind hands out an inhibitor lock as a file descriptor and releases it when the descriptor is
// closed. The test follows this from the service's side, where a close shows up a little later,
// hence the waits for the held count.
TEST(LogindKeepAwakeTest, TheLockIsTakenWithOurArgumentsAndItsDescriptorClosedToRelease) {
    test::FakeLogind logind;
    test::ManagerHarness h(false);
    h.keepAwake = std::make_shared<LogindSleepInhibitor>(logind.address());
    h.makeManager();
    test::SyntheticCamera a(h.clock->date()), b(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.registerBus(kCameraB, b.bus);
    EXPECT_TRUE(logind.calls().empty()) << "idle sessions keep nothing awake";

    h.await(h.manager->setRecording(true, kCameraA));
    ASSERT_EQ(logind.calls().size(), 1u);
    EXPECT_EQ(logind.calls()[0],
              (test::FakeLogind::Call{"idle:sleep", "Zentaro", "Cameras are recording", "block"}));
    EXPECT_TRUE(logind.waitForHeld(1));
    EXPECT_TRUE(h.onMain([&] { return h.manager->holdsKeepAwake(); }));

    h.onMain([&] { h.manager->setKeepAwake(false); });
    EXPECT_TRUE(logind.waitForHeld(0)) << "released at once";
    h.onMain([&] { h.manager->setKeepAwake(true); });
    EXPECT_TRUE(logind.waitForHeld(1));
    h.await(h.manager->setRecording(true, kCameraB));
    // Still two calls, one from the first recording and one from switching the setting back on.
    // Camera B shares the lock that is already held, and it outlasts camera A's stop for the same
    // reason.
    EXPECT_EQ(logind.calls().size(), 2u) << "one lock however many cameras record";
    h.await(h.manager->setRecording(false, kCameraA));
    EXPECT_TRUE(logind.waitForHeld(1));
    h.await(h.manager->setRecording(false, kCameraB));
    EXPECT_TRUE(logind.waitForHeld(0)) << "the last recording camera stopped";
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_TRUE(logind.waitForHeld(1));
    h.await(h.manager->stop());
    EXPECT_TRUE(logind.waitForHeld(0)) << "stop releases it";
    // The third call came from camera A recording again after the lock had been released.
    EXPECT_EQ(logind.calls().size(), 3u);
}

// A lock that can't be had is no recording issue: the manager holds nothing, reports nothing and
// still writes a playable file.
TEST(LogindKeepAwakeTest, WithoutABusNoLockIsTakenAndRecordingGoesOn) {
    test::TemporaryFolder nowhere;
    auto inhibitor =
        std::make_shared<LogindSleepInhibitor>("unix:path=" + (nowhere.path() / "no-bus").string());
    EXPECT_EQ(inhibitor->inhibit("Zentaro", "test"), nullptr);
    // Asked twice to show that a failed first attempt leaves the inhibitor able to answer again,
    // with the same null result.
    EXPECT_EQ(inhibitor->inhibit("Zentaro", "test"), nullptr);

    test::ManagerHarness h(false);
    h.keepAwake = inhibitor;
    h.makeManager();
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_FALSE(h.onMain([&] { return h.manager->holdsKeepAwake(); }));
    a.publishUntil(3);
    h.drainRecorder(kCameraA);
    h.await(h.manager->setRecording(false, kCameraA));
    EXPECT_FALSE(h.issue());
    ASSERT_EQ(h.segments(kCameraA).size(), 1u);
    EXPECT_EQ(test::decodeErrors(h.defaultRoot() / h.segments(kCameraA)[0].path), "");
}

// A private mount namespace (needs root); false when it cannot be had.
bool enterMountNamespace() {
    if (::geteuid() != 0) return false;
    // Root alone isn't enough, since a container may still forbid this. The new namespace applies
    // to the calling thread and to threads it starts later, so watchers and harnesses have to be
    // created after this call. Nothing here goes back to the old one.
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // The copied mounts may still be shared with the outer namespace. Making the whole tree
    // private keeps the test's mounts and unmounts from spreading to the rest of the system.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The watcher is checked alone first, then as part of a manager. The manual clock isn't advanced
// in this test, so the manager has to learn of the unmount and the new mount from the notices and
// not from its timed monitor.
TEST(VolumeNoticeTest, MountsAndUnmountsAreNoticedAndAnUnpluggedFolderComesBack) {
    if (!enterMountNamespace()) GTEST_SKIP() << "needs root and a mount namespace of its own (unshare -m)";
    test::TemporaryFolder scratch;
    const auto point = scratch.path() / "point";
    std::filesystem::create_directories(point);
    {
        std::mutex mutex;
        std::condition_variable changed;
        int notices = 0;
        // Declared after the mutex, the condition variable and the counter, the watcher is
        // destroyed before them, so its callback can't outlive what it captures.
        auto watcher = MountTableWatcher::start([&] {
            std::lock_guard lock(mutex);
            ++notices;
            changed.notify_all();
        });
        ASSERT_TRUE(watcher->isWatching());
        auto waitFor = [&](int n) {
            std::unique_lock lock(mutex);
            // Waiting on the count rather than on a wake-up means that a notice that arrives
            // before the wait begins isn't lost.
            return changed.wait_for(lock, 10s, [&] { return notices >= n; });
        };
        ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4m"), 0);
        EXPECT_TRUE(waitFor(1)) << "mount";
        ASSERT_EQ(::umount2(point.c_str(), 0), 0);
        EXPECT_TRUE(waitFor(2)) << "unmount";
    }

    // A picked folder on a volume (a bind mount) that is unplugged and plugged back in.
    const auto volume = scratch.path() / "volume";
    std::filesystem::create_directories(volume);
    // The bind mount shows the volume folder's contents at the mount point. After an unmount the
    // point still exists as an empty directory, so the manager can't rely on the path being gone.
    ASSERT_EQ(::mount(volume.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    test::ManagerHarness h(false);
    h.realVolumeNotices = true;
    h.makeManager();
    h.await(h.manager->setFolder(point));
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_TRUE(h.onMain([&] { return h.manager->holdsKeepAwake(); }));
    a.publishUntil(3);
    h.drainRecorder(kCameraA);

    // The recorder has a file open below the point, so a plain unmount would fail as busy. A
    // detached one removes the mount from the tree at once and lets the open descriptors go on
    // until they are closed.
    ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(eventually([&] { return h.issue() == RecordingIssue::storageUnavailable; }));
    h.settle();
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraA) || h.manager->holdsKeepAwake(); }));

    ASSERT_EQ(::mount(volume.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(eventually([&] { return !h.issue(); }));
    h.settle();
    EXPECT_TRUE(h.onMain([&] { return h.manager->hasSession(kCameraA) && h.manager->holdsKeepAwake(); }));
    // Read through the volume's own path, which holds the files whether or not the mount is in
    // place.
    const auto files = h.filesOf(kCameraA, volume / "Zentaro Recordings");
    ASSERT_GE(files.size(), 1u);
    h.finish();
    ::umount2(point.c_str(), MNT_DETACH);
}

// The crash test's child: records camera A into the given state folder until its files
// are on disk, then kills itself.
[[noreturn]] void recordUntilKilled(const char* state) {
    const std::filesystem::path folder(state);
    // The parent opens the same state folder and the same defaults file next to it, so the setting
    // and the index survive the child.
    test::ManagerHarness h(folder, folder.parent_path() / "defaults.json");
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    a.publishUntil(7);
    h.drainRecorder(kCameraA);
    const auto archive = h.onMain([&] { return h.manager->archive(); });
    // Killing before the row is stored would leave nothing to recover. If the wait runs out the
    // child dies all the same, and the parent's count of open rows fails. SIGKILL can't be caught
    // and runs no destructors, so nothing gets the chance to finish the file; the abort after it
    // satisfies the noreturn promise.
    eventually([&] { return !h.index()->openSegments(archive->folder().id).empty(); });
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

// The initializer runs before main, so a process started with the variable records and dies
// without reaching the test runner. In a normal run the variable is absent and this is simply
// false.
const bool crashChild = [] {
    if (const char* state = std::getenv("ZT_RECORDING_CRASH_STATE")) recordUntilKilled(state);
    return false;
}();

TEST(RecordingCrashTest, ANewManagerFinishesTheRowsAKilledOneLeftOpen) {
    (void)crashChild;
    test::TemporaryFolder scratch;
    const auto state = scratch.path() / "state";
    std::filesystem::create_directories(state);
    const std::string variable = "ZT_RECORDING_CRASH_STATE=" + state.string();
    std::vector<char*> env;
    // The child gets a copy of this process's environment plus the one variable. The array holds
    // pointers, so the string has to live until the spawn returns, and the list must end in a null
    // pointer.
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    // If the child did reach the test runner, this filter would match no test, so it would exit
    // normally instead of starting this test again. The check for SIGKILL below would then fail.
    char filter[] = "--gtest_filter=None";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    test::ManagerHarness h(state, scratch.path() / "defaults.json");
    EXPECT_TRUE(h.onMain([&] { return h.manager->isRecording(kCameraA); }))
        << "the stored continuous setting";
    {
        // What the killed run left behind: a row without an end.
        auto index = h.index();
        // Counted before a bus is registered, because registering one opens the archive and with
        // it the chance to finish what was left open.
        EXPECT_EQ(index->openSegments(RecordingFolder::defaultID()).size(), 1u);
    }
    test::SyntheticCamera a(h.clock->date() + 1h);
    h.registerBus(kCameraA, a.bus);
    h.finish();
    test::ManagerHarness after(state, scratch.path() / "defaults.json");
    test::SyntheticCamera b(after.clock->date() + 2h);
    after.registerBus(kCameraA, b.bus);
    auto index = after.index();
    EXPECT_TRUE(index->openSegments(RecordingFolder::defaultID()).empty());
    const auto rows = after.segments(kCameraA);
    ASSERT_GE(rows.size(), 1u);
    // Recovery has to give the row an end and a size and mark it incomplete, while the part that
    // reached the disk must still probe and decode without errors.
    EXPECT_FALSE(rows[0].complete) << "the killed file is marked incomplete";
    ASSERT_TRUE(rows[0].end);
    EXPECT_GT(rows[0].bytes, 0);
    const auto file = after.defaultRoot() / rows[0].path;
    EXPECT_EQ(test::probe(file).errors, "");
    EXPECT_EQ(test::decodeErrors(file), "");
}

// Both cameras stream but camera A alone is set to record. The streams run on their own queues and
// the manager sees them through their packet buses.
TEST(RecordingCameraStreamTest, ARealCameraRecordedContinuouslyWritesPlayableFilesAnIdleOneNone) {
    test::GstRtspServer serverA({});
    test::GstRtspServer serverB({});
    test::ManagerHarness h;
    RTSPVideoSource::Configuration config;
    config.rtsp.connectTimeout = 2s;
    config.rtsp.requestTimeout = 3s;
    config.rtsp.dataTimeout = 3s;
    config.backoff = Backoff{100ms, 400ms, 0.2, 0};
    auto busA = PacketBus::create(), busB = PacketBus::create();
    auto streamA =
        CameraStream::create(*RTSPURL::parse(serverA.url()), std::nullopt, config, busA, h.pool.executor());
    auto streamB =
        CameraStream::create(*RTSPURL::parse(serverB.url()), std::nullopt, config, busB, h.pool.executor());
    h.registerBus(kCameraA, busA);
    h.registerBus(kCameraB, busB);
    h.await(h.manager->setRecording(true, kCameraA));
    // The pointer is taken by value so that the coroutine's frame owns the stream while it runs; a
    // captured reference could end sooner.
    auto start = [](std::shared_ptr<CameraStream> s) -> asio::awaitable<void> { co_await s->start({}); };
    asio::co_spawn(streamA->queue().executor(), start(streamA), asio::use_future).get();
    asio::co_spawn(streamB->queue().executor(), start(streamB), asio::use_future).get();

    const auto recorder = h.onMain([&] { return h.manager->recorder(kCameraA); });
    auto written = [&] {
        return asio::post(recorder->queue().executor(),
                          asio::use_future([recorder] { return recorder->statistics().framesWritten; }))
            .get();
    };
    ASSERT_TRUE(eventually([&] { return written() >= 60; }, 30s));
    // Shows that camera B's pictures did reach its bus. Without this, the last check, that it
    // wrote no file, would also pass for a stream that had never connected.
    ASSERT_TRUE(eventually([&] { return busB->cachedKeyframe().has_value(); }));
    h.await(h.manager->setRecording(false, kCameraA));
    auto stop = [](std::shared_ptr<CameraStream> s) -> asio::awaitable<void> { co_await s->stop(); };
    asio::co_spawn(streamA->queue().executor(), stop(streamA), asio::use_future).get();
    asio::co_spawn(streamB->queue().executor(), stop(streamB), asio::use_future).get();

    const auto rows = h.segments(kCameraA);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].complete);
    const auto file = h.defaultRoot() / rows[0].path;
    const auto probed = test::probe(file);
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(probed.codecName, "h264");
    EXPECT_EQ(probed.width, 640);
    // The recorder pointer was taken while recording, so its count can still be read after the
    // stop. Equal numbers mean that the pictures it counted as written are in the file.
    EXPECT_EQ(static_cast<std::int64_t>(probed.packets.size()), written());
    EXPECT_TRUE(probed.packets.front().keyframe);
    EXPECT_EQ(test::decodeErrors(file), "");
    EXPECT_TRUE(h.filesOf(kCameraB, h.defaultRoot()).empty()) << "an idle camera writes nothing";
}

}  // namespace
}  // namespace zt
