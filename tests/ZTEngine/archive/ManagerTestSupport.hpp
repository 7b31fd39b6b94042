// A recording manager on a test main queue, with a manual clock, a fake search, a counting
// keep-awake, triggerable volume notices, real archive and index files, and synthetic
// cameras publishing real coded pictures on real packet buses.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt::test {

using namespace std::chrono_literals;

// Surrounds a RecordingManager with parts a test can control and observe. ManagerHarness passes
// the fakes in as dependencies and creates the manager on its main queue; onMain and await run
// work on that queue and block the test until it is done. A test registers a SyntheticCamera's
// bus, publishes pictures, drains the recorder, and then looks at the index, the files or the
// fakes' counters.
inline const UUID kCameraA = *UUID::parse("6F1A2B3C-0000-4000-8000-00000000000A");
inline const UUID kCameraB = *UUID::parse("6F1A2B3C-0000-4000-8000-00000000000B");

// Records what the manager asks of the search. The mutex guards starts and detectorIdle, so a test
// reading either directly must hold it, while startCount takes it itself. The stored pointers also
// keep each index alive as long as this object.
class FakeSearch final : public SearchIndexing {
  public:
    void startIndexing(std::shared_ptr<RecordingIndex> index) override {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(index));
    }
    void stopIndexing() override { ++stops; }
    void setDetectorIdle(std::function<asio::awaitable<bool>()> idle) override {
        std::lock_guard lock(mutex);
        detectorIdle = std::move(idle);
    }
    std::size_t startCount() const {
        std::lock_guard lock(mutex);
        return starts.size();
    }
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<RecordingIndex>> starts;
    std::function<asio::awaitable<bool>()> detectorIdle;
    std::atomic<int> stops{0};
};

// calls counts requests and never falls, while held counts the holds still alive: two requests
// with one released give calls 2 and held 1. A Hold refers to the counter by reference, so the
// inhibitor must outlive its holds.
class CountingInhibitor final : public SleepInhibitor {
  public:
    struct Hold final : SleepInhibition {
        explicit Hold(std::atomic<int>& held) : held(held) { ++held; }
        ~Hold() override { --held; }
        std::atomic<int>& held;
    };
    std::unique_ptr<SleepInhibition> inhibit(std::string_view, std::string_view) override {
        ++calls;
        return std::make_unique<Hold>(held);
    }
    std::atomic<int> held{0};
    std::atomic<int> calls{0};
};

// Puts the change callback into a slot the test owns, so that calling the slot plays a volume
// notice. The destructor empties the slot, and calling an empty std::function throws. Only one
// trigger may use a slot at a time, since the destructor clears whatever is there.
struct VolumeTrigger final : VolumeNotices {
    explicit VolumeTrigger(std::function<void()>& slot, std::function<void()> f) : slot(slot) {
        slot = std::move(f);
    }
    ~VolumeTrigger() override { slot = nullptr; }
    std::function<void()>& slot;
};

// 320x240 at 25 fps with a keyframe every second, encoded once per process.
inline const std::vector<AccessUnit>& testPictures() {
    // 750 pictures at 25 fps last 30 seconds, which is the most a camera can publish.
    static const auto units = encodeSmallStream(VideoCodec::h264, 750, 25, 150'000);
    return units;
}

// A camera's main-stream bus fed by the test: picture i arrives at start + i × 40 ms.
struct SyntheticCamera {
    std::shared_ptr<PacketBus> bus = PacketBus::create();
    std::chrono::system_clock::time_point start;
    int next = 0;

    explicit SyntheticCamera(std::chrono::system_clock::time_point start) : start(start) {}
    std::chrono::system_clock::time_point timeOf(int i) const { return start + i * 40ms; }
    // Publishes pictures up to (not including) the one at `until` seconds.
    void publishUntil(double seconds) {
        const auto& units = testPictures();
        // The small tolerance keeps rounding in next * 0.04 from letting the boundary picture
        // through. publishUntil(1.0) sends pictures 0 to 24, and a following publishUntil(2.0)
        // sends 25 to 49. An earlier time sends nothing, and publishing ends quietly when the
        // pictures run out.
        while (next < static_cast<int>(units.size()) && next * 0.04 < seconds - 1e-9) {
            bus->publish(units[static_cast<std::size_t>(next)], timeOf(next));
            ++next;
        }
    }
};

// The result is negative when b is before a.
inline double secondsBetween(std::chrono::system_clock::time_point a,
                             std::chrono::system_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct ManagerHarness {
    TemporaryFolder folder;
    std::filesystem::path state = folder.path() / "state";
    std::shared_ptr<UserDefaults> defaults = UserDefaults::openUnshared(folder.path() / "defaults.json");
    ThreadPool pool{3};
    MainQueueThread main;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<FakeSearch> search = std::make_shared<FakeSearch>();
    std::shared_ptr<CountingInhibitor> inhibitor = std::make_shared<CountingInhibitor>();
    // Starts as the counting inhibitor; a test can put another one here before it calls
    // makeManager.
    std::shared_ptr<SleepInhibitor> keepAwake = inhibitor;
    // Filled by VolumeTrigger once the manager asks for volume notices. It is declared before
    // manager because the trigger writes to it again when it is destroyed.
    std::function<void()> volumeChanged;
    std::shared_ptr<RecordingManager> manager;

    // Passing false leaves manager null, so a test can change keepAwake or realVolumeNotices first
    // and then call makeManager itself.
    explicit ManagerHarness(bool make = true) {
        if (make) makeManager();
    }
    // Over a given state folder and preferences file (another process's, or an earlier run's).
    ManagerHarness(std::filesystem::path stateFolder, const std::filesystem::path& defaultsFile)
        : state(std::move(stateFolder)), defaults(UserDefaults::openUnshared(defaultsFile)) {
        makeManager();
    }
    // The mount table instead of test-triggered notices.
    bool realVolumeNotices = false;
    // The pool's threads end before the main queue goes: none may still hold its executor.
    ~ManagerHarness() {
        // This has to come first: stopping the manager still needs both the pool and the main
        // queue running.
        finish();
        pool.join();
    }

    void makeManager() {
        RecordingManager::Dependencies deps;
        deps.blocking = pool.executor();
        deps.clock = clock;
        deps.search = search;
        deps.keepAwake = keepAwake;
        // When real notices are wanted, watchVolumes keeps the default it has in Dependencies.
        if (!realVolumeNotices)
            deps.watchVolumes = [this](std::function<void()> onChange) {
                return std::unique_ptr<VolumeNotices>(new VolumeTrigger(volumeChanged, std::move(onChange)));
            };
        // Fixed figures, so the free space of the machine running the tests cannot change a
        // result.
        deps.readCapacity = [](const std::filesystem::path&) {
            return std::optional<VolumeCapacity>(VolumeCapacity{1'000'000'000'000, 2'000'000'000'000});
        };
        // Capturing deps by reference works because onMain returns only after the lambda has run.
        manager = onMain([&] { return RecordingManager::create(main.queue(), defaults, state, deps); });
    }
    // Stops the manager (finishing its files) and lets it go.
    void finish() {
        // A test may call finish early; the destructor's call then finds no manager and returns.
        if (!manager) return;
        if (!onMain([&] { return manager->isStopped(); })) await(manager->stop());
        // Dropping the pointer on the main queue means that, if it is the last one, the manager is
        // destroyed there.
        onMain([&] { manager.reset(); });
    }

    template <class F>
    std::invoke_result_t<F&> onMain(F fn) {
        // The future brings back the result or rethrows the exception in the test's thread.
        // Calling this from the main queue itself would deadlock, as the queue would wait for its
        // own next task.
        return asio::post(main.queue().executor(), asio::use_future(std::move(fn))).get();
    }
    template <class T>
    T await(asio::awaitable<T> a) {
        return asio::co_spawn(main.queue().executor(), std::move(a), asio::use_future).get();
    }
    // Requests a pass and waits for it (and every pass before it).
    void settle() {
        // The manager is a parameter rather than a capture: a coroutine keeps its own copy of its
        // parameters but not of the lambda's captures.
        await([](std::shared_ptr<RecordingManager> m) -> asio::awaitable<void> {
            const auto pass = m->reconcile();
            co_await pass.join();
        }(manager));
    }
    void registerBus(const UUID& camera, const std::shared_ptr<PacketBus>& bus) {
        onMain([&] { manager->registerBus(camera, bus); });
        settle();
    }
    // Lets a recorder take every picture published so far.
    void drainRecorder(const UUID& camera) {
        auto recorder = onMain([&] { return manager->recorder(camera); });
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(recorder);
        // One round waits just for the work queued before it. Further rounds also cover work that
        // those handlers posted to the queue in turn.
        for (int i = 0; i < 3; ++i) {
            asio::post(recorder->queue().executor(), asio::use_future([] {})).get();
        }
    }
    std::shared_ptr<RecordingIndex> index() { return await(manager->journal()->open()); }
    std::vector<IndexedSegment> segments(const UUID& camera) {
        const auto archive = onMain([&] { return manager->archive(); });
        if (!archive) return {};
        // A range wide enough to take in any time a test would plausibly use.
        const auto from = std::chrono::sys_days(std::chrono::year(2000) / 1 / 1);
        const auto to = std::chrono::sys_days(std::chrono::year(2100) / 1 / 1);
        return index()->segments(archive->folder().id, camera, from, to);
    }
    std::vector<std::filesystem::path> filesOf(const UUID& camera, const std::filesystem::path& root) const {
        std::vector<std::filesystem::path> out;
        const auto dir = root / camera.toString();
        // The recursive iterator throws on a missing folder, so a camera that has recorded nothing
        // gives an empty list instead.
        if (!std::filesystem::exists(dir)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            // The iteration order is unspecified, so a test that depends on order must sort the
            // result.
            if (e.is_regular_file() && e.path().extension() == ".mp4") out.push_back(e.path());
        }
        return out;
    }
    std::filesystem::path defaultRoot() const { return state / "Recordings"; }
    std::optional<RecordingIssue> issue() {
        return onMain([&] { return manager->lastIssue(); });
    }
};

}  // namespace zt::test
