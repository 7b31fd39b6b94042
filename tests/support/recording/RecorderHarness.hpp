// A segment recorder on a test-driven queue, with a manual clock and its events collected.
// Header-only: only the media tests include it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt::test {

struct Thumbnail {
    std::filesystem::path url;
    std::chrono::system_clock::time_point receivedAt;
    bool keyframe = false;
};

class RecorderHarness {
  public:
    using Recorder = SegmentRecorder;

    asio::io_context io;
    SerialQueue queue{io.get_executor(), "app.zentaro.recorder"};
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    TemporaryFolder folder;
    std::vector<Recorder::Event> events;
    std::vector<Thumbnail> thumbnails;
    // Blocking file work (syncs) runs inline on the queue, so a test stays deterministic,
    // unless deferBlocking holds it here for runBlockingJobs().
    bool deferBlocking = false;
    std::vector<std::function<void()>> blockingJobs;
    // Fragment syncs: passes on the queue's context, timed by the manual clock.
    std::shared_ptr<FragmentSyncer> syncer = FragmentSyncer::create(io.get_executor(), clock);
    std::shared_ptr<Recorder> recorder;

    explicit RecorderHarness(std::function<void(Recorder::Configuration&)> configure = {},
                             Recorder::WriterFactory makeWriter = {}) {
        Recorder::Configuration config(folder.path() / "Recordings", "6F1A2B3C-0000-4000-8000-00000000CAFE");
        if (configure) configure(config);
        recorder = Recorder::create(
            config, queue, [this](const Recorder::Event& e) { events.push_back(e); },
            [this](const AccessUnit& unit, const std::filesystem::path& url,
                   std::chrono::system_clock::time_point at) {
                thumbnails.push_back({url, at, unit.isKeyframe});
            },
            Recorder::Dependencies{clock, std::move(makeWriter),
                                   [this](std::function<void()> job) {
                                       if (deferBlocking) {
                                           blockingJobs.push_back(std::move(job));
                                       } else {
                                           job();
                                       }
                                   },
                                   syncer});
    }

    RecorderHarness(const RecorderHarness&) = delete;
    RecorderHarness& operator=(const RecorderHarness&) = delete;
    // The syncer's wake-up still asleep on the manual clock is cancelled: nothing is left behind.
    ~RecorderHarness() {
        recorder.reset();
        syncer.reset();
        settle();
    }

    // Runs the held blocking jobs (on this thread), then what they queued.
    void runBlockingJobs() {
        auto jobs = std::move(blockingJobs);
        blockingJobs.clear();
        for (auto& job : jobs) job();
        settle();
    }

    // Runs fn on the recorder's queue and everything it queued.
    template <class F>
    void onQueue(F&& fn) {
        queue.post(std::forward<F>(fn));
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    void process(const AccessUnit& unit, std::chrono::system_clock::time_point at,
                 bool discontinuity = false) {
        onQueue([&] { recorder->process(unit, at, discontinuity); });
    }
    void start() {
        onQueue([&] { recorder->startRecording(); });
    }
    void stop() {
        onQueue([&] { recorder->stopRecording(); });
    }
    // Moves the manual clock on in drain-retry steps, letting the queue run after each.
    void advance(std::chrono::milliseconds total) {
        for (auto t = std::chrono::milliseconds(0); t < total; t += Recorder::drainRetryDelay) {
            clock->advance(Recorder::drainRetryDelay);
            settle();
        }
    }
    // Awaits flush() from a coroutine on the io_context; returns whether it completed.
    bool flush(std::chrono::milliseconds drainBudget = std::chrono::milliseconds(0)) {
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(io, awaitFlush(recorder, done), asio::detached);
        settle();
        if (!*done) advance(drainBudget);
        settle();
        return *done;
    }

    static asio::awaitable<void> awaitFlush(std::shared_ptr<Recorder> recorder, std::shared_ptr<bool> done) {
        co_await recorder->flush();
        *done = true;
    }

    std::vector<Recorder::Segment> closedSegments() const {
        std::vector<Recorder::Segment> out;
        for (const auto& e : events) {
            if (e.kind == Recorder::Event::Kind::closed) out.push_back(*e.segment);
        }
        return out;
    }
    std::vector<std::string> problems() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.kind == Recorder::Event::Kind::problem) out.push_back(e.message);
        }
        return out;
    }
    std::vector<std::filesystem::path> openedFiles() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : events) {
            if (e.kind == Recorder::Event::Kind::opened) out.push_back(e.url);
        }
        return out;
    }
};

}  // namespace zt::test
