#include "ZTMedia/FragmentSyncer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

using namespace std::chrono_literals;

// A recording file as the syncer sees it: bytes written fragment by fragment, and what
// each sync made durable. Every call goes to one log shared by the files of a test.
class RecordingFile final : public FragmentSyncer::Target {
  public:
    struct Sync {
        BootClock::time_point at;
        std::int64_t bytes = 0;
        bool entry = false;
    };

    RecordingFile(std::string name, std::vector<std::string>& log, const ManualClock& clock)
        : name_(std::move(name)), log_(log), clock_(clock) {}

    void append(std::int64_t bytes) { written_ += bytes; }
    void startWriteBack() override { log_.push_back("write-back " + name_); }
    void syncWritten(bool entry) override {
        log_.push_back("sync " + name_);
        syncs.push_back({clock_.now(), written_, entry});
    }
    std::int64_t written() const { return written_; }
    std::int64_t durable() const { return syncs.empty() ? 0 : syncs.back().bytes; }

    std::vector<Sync> syncs;

  private:
    std::string name_;
    std::vector<std::string>& log_;
    const ManualClock& clock_;
    std::int64_t written_ = 0;
};

class FragmentSyncerTest : public ::testing::Test {
  protected:
    asio::io_context io;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<FragmentSyncer> syncer = FragmentSyncer::create(io.get_executor(), clock);
    std::vector<std::string> log;

    // A wake-up still asleep is cancelled with the syncer, once the context runs again.
    ~FragmentSyncerTest() override {
        syncer.reset();
        settle();
    }

    std::shared_ptr<RecordingFile> file(std::string name) {
        return std::make_shared<RecordingFile>(std::move(name), log, *clock);
    }
    void settle() {
        io.restart();
        io.poll();
    }
    void advance(BootClock::duration d) {
        clock->advance(d);
        settle();
    }
};

TEST_F(FragmentSyncerTest, SyncsAFileWithinItsDelayAndNotBefore) {
    auto a = file("a");
    a->append(1000);
    syncer->schedule(a, 2s, true);
    settle();
    advance(1999ms);
    EXPECT_TRUE(a->syncs.empty()) << "nothing is synced early on its own";
    advance(1ms);
    ASSERT_EQ(a->syncs.size(), 1u);
    EXPECT_EQ(a->syncs[0].bytes, 1000);
    EXPECT_TRUE(a->syncs[0].entry);
    EXPECT_EQ(log, (std::vector<std::string>{"write-back a", "sync a"}));
    EXPECT_EQ(syncer->statistics(), (FragmentSyncer::Statistics{1, 1}));
    advance(10s);
    EXPECT_EQ(a->syncs.size(), 1u) << "synced once: nothing was scheduled again";
}

TEST_F(FragmentSyncerTest, OnePassServesEveryFileWaiting) {
    auto a = file("a"), b = file("b"), c = file("c");
    syncer->schedule(a, 2s, false);
    advance(500ms);
    syncer->schedule(b, 2s, false);
    advance(1s);
    syncer->schedule(c, 2s, false);
    advance(500ms);  // a is due: b and c, not yet due, go with it
    EXPECT_EQ(log, (std::vector<std::string>{"write-back a", "write-back b", "write-back c", "sync a",
                                             "sync b", "sync c"}))
        << "write-back of every file starts before the first sync waits";
    EXPECT_EQ(syncer->statistics(), (FragmentSyncer::Statistics{1, 3}));
    advance(3s);
    EXPECT_EQ(syncer->statistics().passes, 1) << "the wake-ups set for b and c find nothing due";
    EXPECT_EQ(syncer->waiting(), 0u);
}

TEST_F(FragmentSyncerTest, AFileScheduledAgainWhileWaitingIsSyncedOnce) {
    struct Case {
        const char* name;
        BootClock::duration secondAfter, secondDelay, expectedAt;
    };
    const Case cases[] = {
        {"the later deadline is dropped", 1s, 2s, 2s},
        {"the earlier deadline is kept", 500ms, 500ms, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const auto start = clock->now();
        auto a = file("a");
        int thens = 0;
        syncer->schedule(a, 2s, false, [&] { ++thens; });
        advance(c.secondAfter);
        syncer->schedule(a, c.secondDelay, true, [&] { ++thens; });
        settle();
        for (auto t = c.secondAfter; t < 4s; t += 100ms) advance(100ms);
        ASSERT_EQ(a->syncs.size(), 1u);
        EXPECT_EQ(a->syncs[0].at - start, c.expectedAt);
        EXPECT_TRUE(a->syncs[0].entry) << "the entry is synced when either asked for it";
        EXPECT_EQ(thens, 2) << "both callbacks run after the one sync";
    }
}

TEST_F(FragmentSyncerTest, AFileScheduledDuringAPassGoesToTheNextOne) {
    auto a = file("a"), b = file("b");
    syncer->schedule(a, 1s, false, [&] { syncer->schedule(b, 1s, false); });
    advance(1s);
    EXPECT_EQ(a->syncs.size(), 1u);
    EXPECT_TRUE(b->syncs.empty());
    advance(999ms);
    EXPECT_TRUE(b->syncs.empty());
    advance(1ms);
    EXPECT_EQ(b->syncs.size(), 1u);
    EXPECT_EQ(syncer->statistics(), (FragmentSyncer::Statistics{2, 2}));
}

TEST_F(FragmentSyncerTest, KeepsAFileAliveUntilItIsSynced) {
    std::weak_ptr<RecordingFile> weak;
    {
        auto a = file("a");
        weak = a;
        syncer->schedule(a, 1s, false);
    }
    settle();
    EXPECT_FALSE(weak.expired()) << "a closed recording still gets its last fragments synced";
    advance(1s);
    EXPECT_TRUE(weak.expired());
}

// The durability the recorder promises: cameras cut a fragment every 2 s, at phases of
// their own, and schedule their file with the fragment interval as delay. Every fragment
// is then on disk no later than one interval after it was written, that is by the time
// its camera writes the next one, while one pass serves all the cameras at once.
TEST_F(FragmentSyncerTest, EveryFragmentIsDurableWithinOneIntervalWithOnePassPerInterval) {
    constexpr int cameras = 8;
    constexpr auto interval = 2s;
    constexpr auto step = 40ms;
    constexpr auto length = 60s;
    std::vector<std::shared_ptr<RecordingFile>> files;
    // Per camera: when each fragment was written, and the bytes written with it.
    std::vector<std::vector<std::pair<BootClock::time_point, std::int64_t>>> fragments(cameras);
    for (int i = 0; i < cameras; ++i) files.push_back(file("camera" + std::to_string(i)));
    const auto start = clock->now();
    for (auto t = BootClock::duration::zero(); t < length; t += step) {
        for (int i = 0; i < cameras; ++i) {
            // Camera i cuts its fragments at i * 240 ms past each interval.
            const auto phase = (t - i * 6 * step) % interval;
            if (t < i * 6 * step || phase != BootClock::duration::zero()) continue;
            files[i]->append(1'000'000 + i);
            fragments[i].push_back({clock->now(), files[i]->written()});
            syncer->schedule(files[i], interval, fragments[i].size() == 1);
        }
        settle();
        for (int i = 0; i < cameras; ++i) {
            for (const auto& [at, bytes] : fragments[i]) {
                if (clock->now() - at < interval) continue;
                ASSERT_GE(files[i]->durable(), bytes)
                    << "camera " << i << ": a fragment written at "
                    << std::chrono::duration<double>(at - start).count() << " s is not durable at "
                    << std::chrono::duration<double>(t).count() << " s";
            }
        }
        advance(step);
    }
    const auto stats = syncer->statistics();
    EXPECT_LE(stats.passes, length / interval + 1) << "about one pass per interval, not one per file";
    EXPECT_GE(stats.syncs, cameras * (length / interval - 1));
    for (const auto& f : files) {
        ASSERT_FALSE(f->syncs.empty());
        EXPECT_TRUE(f->syncs.front().entry) << "the first sync takes the file's name with it";
        for (std::size_t k = 1; k < f->syncs.size(); ++k) EXPECT_FALSE(f->syncs[k].entry);
    }
}

}  // namespace
}  // namespace zt
