/*
 * Drives a segment recorder with coded pictures whose media time and arrival time the tests
 * choose, then checks the files, events, statistics and log entries that come out. Most tests
 * follow one path: start, process units, stop, flush, then read the closed segments, because a
 * file is reported only once it has been finished and synced. Pictures come from a small encoded
 * pool or a freshly encoded stream. Gated writers stand between the recorder and the real file
 * writer, so that a test can make a file stall, refuse samples or fail at a chosen moment. Retries
 * and delays run on the harness clock, which the tests advance by hand.
 */
#include "ZTMedia/SegmentRecorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "support/media/TestStreams.hpp"
#include "support/recording/RecorderHarness.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Recorder = SegmentRecorder;
using Reason = Recorder::CloseReason;
using SystemTime = system_clock::time_point;

// 2026-03-07 14:05:09 UTC.
const SystemTime base = sys_days{2026y / 3 / 7} + 14h + 5min + 9s;

// The cast truncates to the clock's tick, so a fraction such as 0.04 may land one tick low. Exact
// comparisons in the tests therefore use whole seconds or a value built by this same call.
SystemTime at(double seconds) {
    return base + duration_cast<system_clock::duration>(duration<double>(seconds));
}

std::vector<AccessUnit> encode(VideoCodec codec, int frames, int gop) {
    return test::encodeSmallStream(codec, frames, gop, 200'000);
}

// Real coded pictures whose times the routing tests set freely; nothing here is decoded.
const std::vector<AccessUnit>& pool() {
    // Encoded once, on the first call, and then shared by the tests in this process; callers copy
    // a unit before changing it.
    static const auto units = encode(VideoCodec::h264, 40, 5);
    return units;
}

// newSets, noSets and noClock change the unit inside unitAt. lost leaves the unit as it is:
// RoutingRules turns it into the last argument of process, which tells the recorder that units
// went missing before this one.
enum class Mod { none, newSets, lost, noSets, noClock };

// Takes the next pool picture of the wanted kind and stamps it with the wanted time. The picture
// content is real, so a writer can store it, but consecutive results need not be neighbours in the
// encoded stream and are not meant to be decoded.
AccessUnit unitAt(double seconds, bool key, Mod mod = Mod::none) {
    // The position runs on across calls and across tests, so which picture a test gets, and how
    // large it is, depends on what ran before. A test that needs byte sizes must measure the units
    // it was given.
    static std::size_t next = 0;
    const auto& units = pool();
    AccessUnit u;
    // Ends only because the pool holds both kinds. With the position at 0 and key false, the
    // keyframe at index 0 is skipped, index 1 is taken, and the next call starts at index 2.
    do {
        u = units[next++ % units.size()];
    } while (u.isKeyframe != key);
    // Media time in 90 kHz ticks: 0.04 s becomes 3600. Rounding matters because 0.04 has no exact
    // binary form, and truncating could give a tick too few and an uneven frame interval.
    u.ptsTicks = std::llround(seconds * 90'000);
    if (mod == Mod::newSets) {
        // A second, different PPS (a repeat of the first would be no new format).
        Bytes other = u.parameterSets.pps.front();
        // One extra byte is enough to make the copy differ from the set it came from. The change
        // is the same on each call, so two newSets units have matching formats and can share a
        // file.
        other.push_back(0x80);
        u.parameterSets.pps = u.parameterSets.pps.adding(std::move(other));
    }
    if (mod == Mod::noSets) u.parameterSets = {};
    if (mod == Mod::noClock) u.clockRate = 0;
    return u;
}

// A writer whose readiness, acceptance and failure a test controls.
struct Gate {
    // False makes the writer report that it cannot take more data, so the recorder has to keep
    // units in its backlog.
    bool ready = true;
    // True makes append return false without passing the sample on.
    bool refuse = false;
    // True makes the writer report a failed status and also stop being ready, whatever the ready
    // flag says.
    bool failed = false;
};

// Still writes a real file through its base class; the gate is asked first and can only withhold a
// positive answer or report a failure. The gate is shared, so a test can keep changing it after
// the recorder has taken ownership of the writer.
class GatedWriter : public FragmentedFileWriter {
  public:
    GatedWriter(const std::filesystem::path& url, SystemTime startedAt, const AccessUnit& first,
                FormatDescriptionRef format, double interval, std::shared_ptr<Gate> gate)
        : FragmentedFileWriter(url, startedAt, first, std::move(format), interval), gate_(std::move(gate)) {}

    bool isReadyForMoreMediaData() const override {
        return gate_->ready && !gate_->failed && FragmentedFileWriter::isReadyForMoreMediaData();
    }
    bool append(const SampleBuffer& sample) override {
        // The gate is tested first, so a refused sample never reaches the base writer and leaves
        // no trace in the file.
        return !gate_->refuse && FragmentedFileWriter::append(sample);
    }
    Status status() const override { return gate_->failed ? Status::failed : FragmentedFileWriter::status(); }

  private:
    std::shared_ptr<Gate> gate_;
};

// Gives each opened file its own gate and keeps the gates in the order of opening, so gates[0]
// belongs to the first file even after a second one has opened.
struct GatedHarness : test::RecorderHarness {
    std::vector<std::shared_ptr<Gate>> gates;
    Gate next;  // the state each new writer's gate starts in
    // The factory captures this and uses gates and next, which are constructed after the base
    // class. That works as long as the factory first runs when a file is opened, not during the
    // base constructor.
    explicit GatedHarness(std::function<void(Recorder::Configuration&)> configure = {})
        : RecorderHarness(std::move(configure),
                          [this](const std::filesystem::path& url, SystemTime startedAt,
                                 const AccessUnit& first, FormatDescriptionRef format, double interval) {
                              // Copies the current state of next, so a later change to next
                              // affects only files opened afterwards; a file already open is
                              // controlled through its own gate.
                              gates.push_back(std::make_shared<Gate>(next));
                              return std::make_unique<GatedWriter>(url, startedAt, first, std::move(format),
                                                                   interval, gates.back());
                          }) {}
    // The gate of the file opened last. At least one file must have been opened, since back() on
    // an empty vector is undefined.
    Gate& gate() { return *gates.back(); }
};

TEST(SegmentRecorderTest, RecordsRealStreamsIntoPlayableSegments) {
    for (auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
        SCOPED_TRACE(rawValue(codec));
        test::RecorderHarness h([](auto& c) {
            c.segmentDuration = 4;
            c.fragmentInterval = 1;
        });
        const auto units = encode(codec, 250, 25);  // 10 s at 25 fps, a keyframe every second
        h.start();
        for (const auto& u : units) h.process(u, at(u.presentationSeconds()));
        h.stop();
        EXPECT_TRUE(h.flush());

        const auto segments = h.closedSegments();
        ASSERT_EQ(segments.size(), 3u);
        const auto folder = h.folder.path() / "Recordings" / "6F1A2B3C-0000-4000-8000-00000000CAFE" / "2026" /
                            "03" / "07" / "14";
        // The first picture arrives at 14:05:09, and the keyframes 4 s and 8 s later start new
        // files, hence the seconds 09, 13 and 17.
        const std::filesystem::path names[] = {"05-09.mp4", "05-13.mp4", "05-17.mp4"};
        const Reason reasons[] = {Reason::duration, Reason::duration, Reason::stopped};
        EXPECT_EQ(h.openedFiles(), (std::vector<std::filesystem::path>{folder / names[0], folder / names[1],
                                                                       folder / names[2]}));
        std::int64_t frames = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& s = segments[i];
            EXPECT_EQ(s.url, folder / names[i]);
            EXPECT_EQ(s.cameraID, "6F1A2B3C-0000-4000-8000-00000000CAFE");
            EXPECT_EQ(s.reason, reasons[i]);
            EXPECT_TRUE(s.complete);
            EXPECT_EQ(s.codec, codec);
            EXPECT_EQ(s.width, 320);
            EXPECT_EQ(s.height, 240);
            EXPECT_EQ(s.start, at(4.0 * static_cast<double>(i)));
            // The last file holds the 50 pictures from 8.00 s to 9.96 s. Their span is 1.96 s, and
            // one more frame interval of 0.04 s brings the length to 2 s.
            const double expectedLength = i < 2 ? 4.0 : 2.0;
            EXPECT_NEAR(duration<double>(s.end - s.start).count(), expectedLength, 1e-6);
            EXPECT_EQ(static_cast<std::uintmax_t>(s.bytes), std::filesystem::file_size(s.url));
            // The running count is the offset of this file's first unit: 0, then 100, then 200.
            // Slicing the input this way shows that the files follow one another with no picture
            // lost or stored twice.
            const std::vector<AccessUnit> part(units.begin() + frames, units.begin() + frames + s.frameCount);
            EXPECT_GE(test::expectPlayableRecording(s.url, part), 2);
            frames += s.frameCount;
        }
        EXPECT_EQ(frames, 250);
        // 250 frames written into 3 files, and nothing dropped or overflowed.
        EXPECT_EQ(h.recorder->statistics(), (Recorder::Statistics{250, 0, 3, 0}));
        EXPECT_TRUE(h.problems().empty());
    }
}

// Table of short streams, each run through a fresh recorder. A case passes when the files close
// for the expected reasons, with the expected completeness and frame counts, in order.
TEST(SegmentRecorderTest, RoutingRules) {
    struct Step {
        // Used as both media time and arrival time, so the two clocks agree and only the steps
        // between units matter.
        double t;
        bool key;
        Mod mod = Mod::none;
    };
    struct Closed {
        Reason reason;
        bool complete;
        std::int64_t frames;
        // Lets the whole list of closed files be compared at once, order included.
        bool operator==(const Closed&) const = default;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Closed> closed;  // including the final stop
        // How many units were dropped because no file was open to take them.
        std::int64_t awaitingKeyframe = 0;
    };
    // Builds 61 units for the first file: a keyframe at 0, one unit per second from 1 to 59, and a
    // keyframe at 59.9. Steps of one second stay below the gap that would close the file. The
    // keyframe at exactly 60.0 is the only unit that starts a second file.
    std::vector<Step> minute{{0, true}};
    for (int s = 1; s <= 59; ++s) minute.push_back({double(s), false});
    minute.push_back({59.9, true});
    minute.push_back({60.0, true});

    // Several cases fix which rule wins. In the newSets case time jumps from 1 to 20, which alone
    // would be a discontinuity, yet the reason must be formatChange. In the maxGap case the step
    // from 0 to 5 is allowed, while 5 to 10.01 is 5.01 s and closes the file. A unit that closes a
    // file is then routed again: a keyframe opens the next file, another unit is counted as
    // waiting.
    const Case cases[] = {
        {"units before the first keyframe are dropped",
         {{0, false}, {0.04, false}, {0.08, true}, {0.12, false}},
         {{Reason::stopped, true, 2}},
         2},
        {"a keyframe 59.9 s in keeps the file, one 60 s in starts the next",
         minute,
         {{Reason::duration, true, 61}, {Reason::stopped, true, 1}}},
        {"new sets on a keyframe close with formatChange even when time jumped",
         {{0, true}, {1, false}, {20, true, Mod::newSets}},
         {{Reason::formatChange, true, 2}, {Reason::stopped, true, 1}}},
        {"a non-keyframe with new sets stays in the file",
         {{0, true}, {1, false, Mod::newSets}, {2, false}},
         {{Reason::stopped, true, 3}}},
        {"equal times close with discontinuity",
         {{0, true}, {1, false}, {1, true}},
         {{Reason::discontinuity, true, 2}, {Reason::stopped, true, 1}}},
        {"an equal-time non-keyframe is dropped after the close",
         {{0, true}, {1, false}, {1, false}},
         {{Reason::discontinuity, true, 2}},
         1},
        {"a step of exactly maxGap keeps the file, a longer one closes it",
         {{0, true}, {5, false}, {10.01, false}},
         {{Reason::discontinuity, true, 2}},
         1},
        {"lost units close the file as incomplete overflow; a keyframe opens the next",
         {{0, true}, {1, false}, {2, true, Mod::lost}},
         {{Reason::overflow, false, 2}, {Reason::stopped, true, 1}}},
        {"after lost units a non-keyframe waits for a keyframe",
         {{0, true}, {1, false}, {2, false, Mod::lost}},
         {{Reason::overflow, false, 2}},
         1},
        {"a unit without a clock rate is dropped and makes the file incomplete",
         {{0, true}, {1, false, Mod::noClock}, {2, false}},
         {{Reason::stopped, false, 2}}},
        {"a keyframe without a clock rate opens no file",
         {{0, true, Mod::noClock}, {1, false}, {2, true}},
         {{Reason::stopped, true, 1}},
         1},
        {"a unit that cannot be wrapped makes the file incomplete",
         {{0, true}, {1, false, Mod::noSets}, {2, false}},
         {{Reason::stopped, false, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecorderHarness h;
        h.start();
        // The third argument reports a loss before this unit. The open file is closed for it
        // first, and only then is the unit itself placed.
        for (const auto& s : c.steps) h.process(unitAt(s.t, s.key, s.mod), at(s.t), s.mod == Mod::lost);
        h.stop();
        EXPECT_TRUE(h.flush());
        std::vector<Closed> closed;
        for (const auto& s : h.closedSegments()) closed.push_back({s.reason, s.complete, s.frameCount});
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(h.recorder->statistics().framesAwaitingKeyframe, c.awaitingKeyframe);
        // Opened and closed counts match because each file opened in these cases receives at least
        // one frame; a file with none would be opened but not listed as closed.
        EXPECT_EQ(h.recorder->statistics().filesOpened, static_cast<std::int64_t>(c.closed.size()));
    }
}

// Sets a time zone far from UTC, so that a path built from local time would show a different day
// and hour.
TEST(SegmentRecorderTest, FilePathsUseTheUTCTimeOfTheFirstPicture) {
    Recorder::Configuration config("/rec", "CAM");
    const char* savedTZ = std::getenv("TZ");
    // Copied into a string because the setenv call below may invalidate the pointer that getenv
    // returned. Later the pointer is only compared with null.
    const std::string saved = savedTZ ? savedTZ : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date is already the next day
    ::tzset();
    // In the zone set above this moment is already 1 January 2027, so the year, month, day and
    // hour would all differ if local time were used. The half second checks that seconds are cut,
    // not rounded up into the next minute.
    const SystemTime newYearsEve = sys_days{2026y / 12 / 31} + 23h + 59min + 59s + 500ms;
    EXPECT_EQ(Recorder::folderFor(config, newYearsEve), std::filesystem::path("/rec/CAM/2026/12/31/23"));
    EXPECT_EQ(Recorder::fileName(newYearsEve, 1), "59-59.mp4");
    EXPECT_EQ(Recorder::folderFor(config, base), std::filesystem::path("/rec/CAM/2026/03/07/14"));
    EXPECT_EQ(Recorder::fileName(base, 1), "05-09.mp4");
    // Counter 1 adds no suffix; from 2 on the number is appended without padding.
    EXPECT_EQ(Recorder::fileName(base, 2), "05-09-2.mp4");
    EXPECT_EQ(Recorder::fileName(base, 13), "05-09-13.mp4");
    // Single-digit month, day and hour, to show that each folder name is padded to two digits.
    const SystemTime early = sys_days{2027y / 1 / 2} + 3h + 4min + 5s;
    EXPECT_EQ(Recorder::folderFor(config, early), std::filesystem::path("/rec/CAM/2027/01/02/03"));
    // A variable that was not set must be removed again and not set to an empty string. The checks
    // above use EXPECT, which does not return early, so the zone is restored even when one of them
    // fails.
    if (savedTZ) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(SegmentRecorderTest, FilesOpenedInOneSecondGetCounters) {
    test::RecorderHarness h;
    // All three times fall within the second 05:09, so the recorder must find a free name each
    // time. Stopping at the end of each round sends the next unit into the pre-roll again.
    for (double t : {0.0, 0.2, 0.4}) {
        h.process(unitAt(t, true), at(t));  // into the pre-roll
        h.start();                          // drains it: opens a file dated by that unit
        h.stop();
    }
    EXPECT_TRUE(h.flush());
    const auto folder = h.recorder->folderFor(h.recorder->configuration(), base);
    EXPECT_EQ(h.openedFiles(), (std::vector<std::filesystem::path>{
                                   folder / "05-09.mp4", folder / "05-09-2.mp4", folder / "05-09-3.mp4"}));
    EXPECT_EQ(h.closedSegments().size(), 3u);
}

TEST(SegmentRecorderTest, NeverTakesAFileAnotherRecorderOwns) {
    // One file exists before; another appears between the existence test and the creation.
    std::filesystem::path raced;
    test::RecorderHarness h({}, [&](const std::filesystem::path& url, SystemTime startedAt,
                                    const AccessUnit& first, FormatDescriptionRef format, double interval) {
        // Acts on the first call only. If it took the name on each call, the recorder would never
        // reach a free one.
        if (raced.empty()) {
            raced = url;
            test::writeFile(url, toBytes("the other recorder's file"));
        }
        return FragmentedFileWriter::create(url, startedAt, first, std::move(format), interval);
    });
    const auto folder = h.recorder->folderFor(h.recorder->configuration(), base);
    std::filesystem::create_directories(folder);
    test::writeFile(folder / "05-09.mp4", toBytes("an earlier recording"));
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    h.stop();
    EXPECT_TRUE(h.flush());
    // The name 05-09.mp4 was already passed over by the existence test, so the first creation
    // attempt is for counter 2. That one fails because the file has just appeared, and the
    // recorder moves on to counter 3.
    EXPECT_EQ(raced, folder / "05-09-2.mp4");
    EXPECT_EQ(test::readFile(folder / "05-09.mp4"), toBytes("an earlier recording"));
    EXPECT_EQ(test::readFile(folder / "05-09-2.mp4"), toBytes("the other recorder's file"));
    ASSERT_EQ(h.closedSegments().size(), 1u);
    EXPECT_EQ(h.closedSegments()[0].url, folder / "05-09-3.mp4");
}

// A plain file stands where the root folder should be, so creating the folders fails. The retry
// delay runs on the harness clock, not on the arrival times: the attempt at 0 fails and sets 1 s,
// the attempt at 1 fails and sets 2 s, so the next one is due at 3.
TEST(SegmentRecorderTest, OpenFailuresReportOneProblemAndRetryOnAGrowingDelay) {
    test::RecorderHarness h;
    test::writeFile(h.folder.path() / "Recordings", toBytes("not a folder"));
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    h.process(unitAt(0.5, true), at(0.5));  // before the retry time: not even tried
    h.clock->advance(1s);
    h.process(unitAt(1, true), at(1));  // tried again, fails again: no second problem
    EXPECT_EQ(h.problems(), std::vector<std::string>{"cannot open recording file: Not a directory"});
    EXPECT_EQ(h.recorder->statistics(), (Recorder::Statistics{0, 2, 0, 0}));
    // The obstacle is gone from here on, so if no file opens at 2 s the cause is the delay and not
    // another failure.
    std::filesystem::remove(h.folder.path() / "Recordings");
    h.clock->advance(1s);
    h.process(unitAt(2, true), at(2));  // the delay doubled to 2 s
    EXPECT_TRUE(h.openedFiles().empty());
    h.clock->advance(1s);
    h.process(unitAt(3, true), at(3));
    EXPECT_EQ(h.openedFiles().size(), 1u);
    EXPECT_EQ(h.problems().size(), 1u);
}

TEST(SegmentRecorderTest, AnOpenFailureIsLoggedWithItsSystemErrorAndNotItsPath) {
    test::RecorderHarness h;
    test::writeFile(h.folder.path() / "Recordings", toBytes("not a folder"));
    // The log is shared by the whole process, so entries from earlier tests would spoil the count
    // below.
    ZTLog::clearRecentEntries();
    h.start();
    h.process(unitAt(0, true), at(0));
    std::vector<std::string> lines;
    for (const auto& entry : ZTLog::recentEntries()) {
        if (entry.category == "recorder") lines.push_back(entry.message);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot open recording file: Not a directory"), std::string::npos) << lines[0];
    // The message must carry the error text without the folder it happened in.
    EXPECT_EQ(lines[0].find(h.folder.path().string()), std::string::npos) << lines[0];
}

// Four units reach the writer, then the writer stops taking data and the backlog grows until it
// passes the limit. The queued units are thrown away, and the file closes with just the four that
// were written.
TEST(SegmentRecorderTest, BacklogOverflowDiscardsAndClosesIncomplete) {
    GatedHarness h([](auto& c) { c.maxPendingBytes = 20'000; });
    h.start();
    double t = 0;
    auto next = [&] {
        t += 0.04;
        h.process(unitAt(t, false), at(t));
    };
    h.process(unitAt(t, true), at(t));
    for (int i = 0; i < 3; ++i) next();
    // From here each unit stays in the backlog. The loop below stops at the first overflow; its
    // time limit only makes sure that a recorder that never overflows ends in a failed check and
    // not in an endless loop.
    h.gate().ready = false;
    while (h.recorder->statistics().overflows == 0 && t < 10) next();
    EXPECT_EQ(h.recorder->statistics().overflows, 1);
    EXPECT_EQ(h.problems(), std::vector<std::string>{"writer backlog overflow"});
    // The overflow closed the file, so this unit has nowhere to go and is counted as waiting for a
    // keyframe.
    next();
    EXPECT_EQ(h.recorder->statistics().framesAwaitingKeyframe, 1);
    // Succeeds although the writer is still not ready: the backlog was discarded, so nothing is
    // left to drain.
    EXPECT_TRUE(h.flush());
    ASSERT_EQ(h.closedSegments().size(), 1u);
    const auto s = h.closedSegments()[0];
    EXPECT_EQ(s.reason, Reason::overflow);
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.frameCount, 4);
}

TEST(SegmentRecorderTest, BacklogLimitIsTestedAfterTheWrite) {
    // Picked before the recorder is built, because the limit is derived from their actual sizes.
    const AccessUnit units[] = {unitAt(0.04, false), unitAt(0.08, false), unitAt(0.12, false)};
    std::int64_t total = 0;
    for (const auto& u : units) total += static_cast<std::int64_t>(u.size());
    // One byte less than the three units together, so any two of them fit and only the third goes
    // past the limit.
    GatedHarness h([&](auto& c) { c.maxPendingBytes = total - 1; });
    h.start();
    h.process(unitAt(0, true), at(0));
    h.gate().ready = false;
    h.process(units[0], at(0.04));
    h.process(units[1], at(0.08));
    h.gate().ready = true;  // the third unit pushes the backlog past the limit, and the same write drains it
    h.process(units[2], at(0.12));
    // Testing the limit before writing would count an overflow here and lose the queued units. All
    // four units reach the file instead.
    EXPECT_EQ(h.recorder->statistics().overflows, 0);
    EXPECT_EQ(h.recorder->statistics().framesWritten, 4);
}

TEST(SegmentRecorderTest, FinishingDrainsTheBacklogWithRetries) {
    GatedHarness h;
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    h.gate().ready = false;
    h.process(unitAt(0.08, false), at(0.08));
    h.process(unitAt(0.12, false), at(0.12));
    h.stop();
    // The two queued units cannot be written while the writer is not ready, so the wait runs out
    // and the file is not yet reported.
    EXPECT_FALSE(h.flush(50ms));
    EXPECT_TRUE(h.closedSegments().empty());
    h.gate().ready = true;
    // One retry interval is enough: the next retry finds the writer ready, writes both units and
    // finishes the file.
    h.advance(5ms);
    ASSERT_EQ(h.closedSegments().size(), 1u);
    EXPECT_TRUE(h.closedSegments()[0].complete);
    EXPECT_EQ(h.closedSegments()[0].frameCount, 4);
    EXPECT_TRUE(h.flush());
}

// Retries come 5 ms apart, so 400 of them take 2000 ms. After 1995 ms the 400th is still to come;
// 5 ms later the recorder gives up and closes the file without the queued unit.
TEST(SegmentRecorderTest, DrainingGivesUpAfter400Retries) {
    GatedHarness h;
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    h.gate().ready = false;
    h.process(unitAt(0.08, false), at(0.08));
    h.stop();
    h.advance(1995ms);
    EXPECT_TRUE(h.closedSegments().empty()) << "gave up before 400 retries";
    h.advance(5ms);
    ASSERT_EQ(h.closedSegments().size(), 1u);
    EXPECT_FALSE(h.closedSegments()[0].complete);
    // Only the units at 0 and 0.04 reached the writer. The file is incomplete but still finished
    // properly, which the probe below confirms by reading two packets without errors.
    EXPECT_EQ(h.closedSegments()[0].frameCount, 2);
    const auto probed = test::probe(h.closedSegments()[0].url);
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(probed.packets.size(), 2u);
}

TEST(SegmentRecorderTest, FlushWaitsForEveryClosingFile) {
    GatedHarness h;
    EXPECT_TRUE(h.flush()) << "nothing closing: completes at once";
    h.start();
    h.process(unitAt(0, true), at(0));
    // Set before the second unit, so that this unit stays queued and keeps the first file from
    // finishing.
    h.gates[0]->ready = false;
    h.process(unitAt(0.04, false), at(0.04));
    h.process(unitAt(1, true, Mod::newSets), at(1));  // formatChange: file 1 drains, file 2 opens
    ASSERT_EQ(h.gates.size(), 2u);
    h.gates[1]->ready = false;
    // Carries the same altered sets as the keyframe that opened the second file, and it stays
    // queued there as well.
    h.process(unitAt(1.04, false, Mod::newSets), at(1.04));
    h.stop();
    EXPECT_FALSE(h.flush(20ms));
    h.gates[0]->ready = true;
    h.advance(5ms);
    EXPECT_EQ(h.closedSegments().size(), 1u);
    // One of the two files is done, but the other still has a queued unit, so flush must not
    // report completion yet.
    EXPECT_FALSE(h.flush(20ms));
    h.gates[1]->ready = true;
    h.advance(5ms);
    EXPECT_EQ(h.closedSegments().size(), 2u);
    EXPECT_TRUE(h.flush());
}

TEST(SegmentRecorderTest, AFileWithoutFramesIsDeleted) {
    GatedHarness h;
    // Must be set before the first unit, since that unit opens the file and is offered to its
    // writer at once.
    h.next.refuse = true;
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    h.stop();
    EXPECT_TRUE(h.flush());
    ASSERT_EQ(h.openedFiles().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(h.openedFiles()[0]));
    EXPECT_TRUE(h.closedSegments().empty()) << "its opened event stands alone";
    // A refused sample alone is not reported as a problem.
    EXPECT_TRUE(h.problems().empty());
}

TEST(SegmentRecorderTest, RefusedSamplesAndWriterFailures) {
    {
        GatedHarness h;
        h.start();
        h.process(unitAt(0, true), at(0));
        // Only the middle unit is refused. The file stays open and takes the third one, so it ends
        // with two frames and is marked incomplete.
        h.gate().refuse = true;
        h.process(unitAt(0.04, false), at(0.04));
        h.gate().refuse = false;
        h.process(unitAt(0.08, false), at(0.08));
        h.stop();
        EXPECT_TRUE(h.flush());
        ASSERT_EQ(h.closedSegments().size(), 1u);
        EXPECT_FALSE(h.closedSegments()[0].complete);
        EXPECT_EQ(h.closedSegments()[0].frameCount, 2);
    }
    // The same writer failure, once after a fragment has been written and once before. Only in the
    // first case is there anything on disk worth keeping.
    for (const bool fragmentOnDisk : {true, false}) {
        SCOPED_TRACE(fragmentOnDisk);
        GatedHarness h([](auto& c) { c.fragmentInterval = 0.05; });
        h.start();
        h.process(unitAt(0, true), at(0));
        h.process(unitAt(0.04, false), at(0.04));
        h.process(unitAt(0.08, false), at(0.08));
        if (fragmentOnDisk) h.process(unitAt(0.12, false), at(0.12));  // cuts the first fragment
        h.gate().failed = true;
        h.process(unitAt(0.16, false), at(0.16));  // closes the failed file; waits for a keyframe
        EXPECT_TRUE(h.flush());
        EXPECT_EQ(h.problems(), std::vector<std::string>{"recording file did not finish cleanly: unknown"});
        EXPECT_EQ(h.recorder->statistics().framesAwaitingKeyframe, 1);
        if (!fragmentOnDisk) {
            EXPECT_TRUE(h.closedSegments().empty()) << "no frame reached the file: it is removed";
            EXPECT_FALSE(std::filesystem::exists(h.openedFiles()[0]));
            continue;
        }
        ASSERT_EQ(h.closedSegments().size(), 1u);
        EXPECT_EQ(h.closedSegments()[0].reason, Reason::writerFailed);
        EXPECT_FALSE(h.closedSegments()[0].complete);
        // Counts the four units the writer accepted. The probe below finds only three packets,
        // because the fourth unit cut the fragment holding the three before it and was itself
        // never written out.
        EXPECT_EQ(h.closedSegments()[0].frameCount, 4);
        EXPECT_EQ(test::probe(h.closedSegments()[0].url).packets.size(), 3u);
    }
}

TEST(SegmentRecorderTest, SegmentEndAddsOneMeanFrameInterval) {
    struct Case {
        std::vector<double> times;
        double length;
    };
    for (const auto& c : {Case{{0}, 0}, Case{{0, 1, 2}, 3}, Case{{0, 0.04, 0.08, 0.12}, 0.16}}) {
        test::RecorderHarness h;
        h.start();
        for (double t : c.times) h.process(unitAt(t, t == 0), at(t));
        h.stop();
        EXPECT_TRUE(h.flush());
        ASSERT_EQ(h.closedSegments().size(), 1u);
        const auto s = h.closedSegments()[0];
        EXPECT_EQ(s.start, base);
        EXPECT_NEAR(duration<double>(s.end - s.start).count(), c.length, 1e-6);
    }
}

TEST(SegmentRecorderTest, ThumbnailsAtMostEveryTenSecondsOfVideo) {
    test::RecorderHarness h([](auto& c) { c.segmentDuration = 16; });
    h.start();
    // Keyframes fall at 0, 4, 8 and so on up to 24. After the thumbnail at 0, those at 4 and 8
    // come too soon and 12 is taken; after that 16 and 20 come too soon and 24 is taken.
    for (int s = 0; s <= 26; ++s) h.process(unitAt(s, s % 4 == 0), at(s));
    std::vector<double> times;
    for (const auto& t : h.thumbnails) {
        EXPECT_TRUE(t.keyframe);
        times.push_back(duration<double>(t.receivedAt - base).count());
    }
    EXPECT_EQ(times, (std::vector<double>{0, 12, 24}));
    // The cadence runs on across files: the second file (from 16 s) got its first thumbnail at 24 s.
    EXPECT_EQ(h.thumbnails[2].url, h.openedFiles()[1]);
}

TEST(SegmentRecorderTest, PreRollAndRecordingSwitches) {
    test::RecorderHarness h;
    // Keyframes fall on the even seconds. Going back 5 s from the last unit at 7 gives 2, which is
    // a keyframe, so the units from 2 to 7 are kept: six frames.
    for (int s = 0; s <= 7; ++s) h.process(unitAt(s, s % 2 == 0), at(s));
    EXPECT_TRUE(h.openedFiles().empty());
    h.stop();  // not recording: nothing
    h.start();
    h.start();  // drains once
    ASSERT_EQ(h.openedFiles().size(), 1u);
    EXPECT_EQ(h.events[0].start, at(2)) << "the pre-roll keeps 5 s from a keyframe";
    h.stop();
    EXPECT_TRUE(h.flush());
    ASSERT_EQ(h.closedSegments().size(), 1u);
    EXPECT_EQ(h.closedSegments()[0].frameCount, 6);
    EXPECT_FALSE(h.recorder->isRecording());
}

// Other tests call process directly, while append may be called from another thread and only
// queues the unit.
TEST(SegmentRecorderTest, AppendQueuesProcessFromAnyThread) {
    test::RecorderHarness h;
    h.start();
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i) h.recorder->append(unitAt(i * 0.04, i == 0), at(i * 0.04), false);
    });
    // The main thread waits here, so the unguarded position inside unitAt is used by one thread at
    // a time.
    producer.join();
    // append returns before its unit has been handled, so the queued work has to run before the
    // statistics are read.
    h.settle();
    EXPECT_EQ(h.recorder->statistics().framesWritten, 10);
}

TEST(SegmentRecorderTest, AClosedEventOnlyFollowsTheSyncOfTheFile) {
    // Plain pointers to writers the recorder owns. They are used only before the closed event has
    // been delivered, while the recorder still needs the writer.
    std::vector<FragmentedFileWriter*> writers;
    test::RecorderHarness h({}, [&](const std::filesystem::path& url, SystemTime startedAt,
                                    const AccessUnit& first, FormatDescriptionRef format, double interval) {
        auto writer = FragmentedFileWriter::create(url, startedAt, first, std::move(format), interval);
        writers.push_back(writer.get());
        return writer;
    });
    // Keeps blocking jobs in a list and does not run them, which makes the moment between
    // finishing a file and syncing it visible.
    h.deferBlocking = true;
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    h.stop();
    ASSERT_EQ(writers.size(), 1u);
    ASSERT_EQ(h.blockingJobs.size(), 1u) << "the sync runs away from the queue";
    // A completed writer has finished its file, but that does not mean the data has been synced,
    // which is why the closed event has to wait longer.
    EXPECT_EQ(writers[0]->status(), FragmentedFileWriter::Status::completed);
    EXPECT_FALSE(writers[0]->sink().isSynced());
    EXPECT_FALSE(h.flush()) << "flush waits for the sync too";
    EXPECT_TRUE(h.closedSegments().empty());

    auto jobs = std::move(h.blockingJobs);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    // Running the jobs from a separate vector also keeps the loop valid if a job adds another one.
    h.blockingJobs.clear();
    for (auto& job : jobs) job();
    EXPECT_TRUE(writers[0]->sink().isSynced());
    EXPECT_TRUE(h.closedSegments().empty()) << "reported on the queue, not on the syncing thread";
    h.settle();
    ASSERT_EQ(h.closedSegments().size(), 1u);
    EXPECT_TRUE(h.closedSegments()[0].complete);
    EXPECT_TRUE(h.flush());
}

// Uses a real queue and no harness, so the sync really happens on another thread and the result
// must find its way back.
TEST(SegmentRecorderTest, FinishesOnTheSharedSyncPool) {
    asio::io_context io;
    SerialQueue queue(io.get_executor(), "app.zentaro.recorder");
    test::TemporaryFolder folder;
    std::vector<Recorder::Segment> closed;
    std::thread::id reportedOn;
    auto recorder = Recorder::create(Recorder::Configuration(folder.path() / "Recordings", "CAM"), queue,
                                     [&](const Recorder::Event& e) {
                                         if (e.segment) closed.push_back(*e.segment);
                                         // Overwritten by each event, so it ends up holding the
                                         // thread of the last one.
                                         reportedOn = std::this_thread::get_id();
                                     });
    // Posted to the queue because the recorder's direct calls belong on it; only append is meant
    // for other threads.
    asio::post(queue.executor(), [&] {
        recorder->startRecording();
        for (int i = 0; i < 3; ++i) recorder->process(unitAt(i * 0.04, i == 0), at(i * 0.04), false);
        recorder->stopRecording();
    });
    // Nobody awaits flush(): run() returns only because the sync keeps the queue's context
    // busy until the closed event is out.
    io.run();
    ASSERT_EQ(closed.size(), 1u);
    // io.run() ran on this thread, so the event was handed back to the queue and not delivered by
    // the thread that did the sync.
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
    EXPECT_TRUE(closed[0].complete);
    EXPECT_EQ(closed[0].frameCount, 3);
    EXPECT_EQ(static_cast<std::uintmax_t>(closed[0].bytes), std::filesystem::file_size(closed[0].url));
}

// The number of units of each parameter-set array of the file's hvcC box.
std::vector<int> hvcCArrayCounts(const Bytes& file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto at = text.find("hvcC");
    if (at == std::string_view::npos) return {};
    // Skips the four letters of the box type and the 22 fixed bytes of the configuration record,
    // which puts p on the byte that holds the number of arrays.
    std::size_t p = at + 4 + 22;
    std::vector<int> counts;
    const int arrays = file[p++];
    for (int a = 0; a < arrays; ++a) {
        // Each array starts with one byte for the unit type, followed by the number of units as
        // two bytes, high byte first.
        const int count = (file[p + 1] << 8) | file[p + 2];
        p += 3;
        counts.push_back(count);
        // Each unit is stored as a two-byte length and then its data, so this steps over both. A
        // unit of 24 bytes moves p on by 26.
        for (int n = 0; n < count; ++n) p += 2 + static_cast<std::size_t>((file[p] << 8) | file[p + 1]);
    }
    return counts;
}

TEST(SegmentRecorderTest, RepeatedParameterSetsAreOneFormat) {
    test::RecorderHarness h([](auto& c) {
        c.segmentDuration = 60;
        c.fragmentInterval = 1;
    });
    // 100 pictures with a keyframe every 25. Only the first keyframe gets doubled sets; the three
    // later ones carry each set once, so a recorder that took repeats for a change would close the
    // file at picture 25.
    auto units = encode(VideoCodec::hevc, 100, 25);
    // As a server that sends VPS, SPS and PPS twice in its first keyframe.
    auto& first = units.front().parameterSets;
    first = ParameterSets({first.vps[0], first.vps[0]}, {first.sps[0], first.sps[0]},
                          {first.pps[0], first.pps[0]});
    h.start();
    for (const auto& u : units) h.process(u, at(u.presentationSeconds()));
    // A real change still closes the file.
    AccessUnit changed = unitAt(4.0, true, Mod::newSets);
    changed.codec = VideoCodec::h264;
    h.process(changed, at(4.0));
    h.stop();
    EXPECT_TRUE(h.flush());
    const auto segments = h.closedSegments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].reason, Reason::formatChange);
    EXPECT_EQ(segments[0].frameCount, 100);
    EXPECT_EQ(hvcCArrayCounts(test::readFile(segments[0].url)), (std::vector<int>{1, 1, 1}));
    test::expectPlayableRecording(segments[0].url, units);
}

// Opens three files. The first refuses its samples, the second fails before a fragment is written,
// and the third is normal. Each must end in exactly one discarded or closed event.
TEST(SegmentRecorderTest, EveryOpenedFileGetsOneTerminalEvent) {
    // A file that got no frame and a file whose fragment never reached the disk are both
    // discarded; a written file is closed.
    GatedHarness h([](auto& c) { c.fragmentInterval = 0.05; });
    h.next.refuse = true;
    h.start();
    h.process(unitAt(0, true), at(0));
    h.process(unitAt(0.04, false), at(0.04));
    // Affects only the next file; the first one keeps refusing through its own copy of the gate.
    h.next.refuse = false;
    h.process(unitAt(1, true, Mod::newSets), at(1));  // closes the empty file, opens a second
    // gate() now means the second file, which the unit above has just opened.
    h.gate().failed = true;
    h.process(unitAt(1.04, false, Mod::newSets), at(1.04));  // writerFailed before any fragment
    h.clock->advance(1s);
    h.process(unitAt(2, true), at(2));
    h.process(unitAt(2.04, false), at(2.04));
    h.process(unitAt(2.08, false), at(2.08));
    h.stop();
    EXPECT_TRUE(h.flush());
    std::vector<std::string> terminal;
    // The outer loop follows the order in which files were opened, so the list of endings is in
    // that order too, whatever order the events came in.
    for (const auto& url : h.openedFiles()) {
        int ends = 0;
        for (const auto& e : h.events) {
            if (e.kind == Recorder::Event::Kind::discarded && e.url == url) {
                ++ends;
                terminal.push_back("discarded");
                EXPECT_FALSE(std::filesystem::exists(url));
            }
            // The kind is tested first because the segment is read only for a closed event.
            if (e.kind == Recorder::Event::Kind::closed && e.segment->url == url) {
                ++ends;
                terminal.push_back("closed");
            }
        }
        EXPECT_EQ(ends, 1) << url;
    }
    EXPECT_EQ(terminal, (std::vector<std::string>{"discarded", "discarded", "closed"}));
}

TEST(SegmentRecorderTest, EachFragmentIsSyncedOffTheQueueSoonAfterItIsWritten) {
    struct Case {
        double fragmentInterval;
        std::chrono::milliseconds longestWait;
        int fragments;  // over 4.4 s, keyframes every 0.4 s
    };
    // Short fragments must be synced within 160 ms. Long ones may wait for the syncer's whole
    // batch window, which is taken from the recorder's own constant so that the test follows it.
    for (const Case& c : {Case{0.2, 160ms, 10}, Case{2.0, SegmentRecorder::syncBatchWindow, 2}}) {
        SCOPED_TRACE(c.fragmentInterval);
        test::RecorderHarness h([&](auto& config) { config.fragmentInterval = c.fragmentInterval; });
        h.deferBlocking = true;
        h.start();
        // One unit per 40 ms of the clock; the longest any fragment sync waited.
        std::optional<BootClock::time_point> waitingSince;
        BootClock::duration longestWait{};
        bool syncedOnTheQueue = false;
        // The small margin keeps rounding errors in the growing t from adding an extra unit: it
        // runs from 0 to 4.40, 111 units.
        for (double t = 0; t < 4.44 - 1e-9; t += 0.04) {
            // True for each tenth unit. The small offset is needed because the summed t may fall
            // just short of a multiple of 0.4, which would give a remainder near 0.4 and miss the
            // keyframe.
            h.process(unitAt(t, std::fmod(t + 1e-9, 0.4) < 0.01), at(t));
            if (h.syncer->waiting() > 0 && !waitingSince) {
                waitingSince = h.clock->now();
                syncedOnTheQueue = syncedOnTheQueue || !h.blockingJobs.empty();
            }
            h.clock->advance(40ms);
            h.settle();
            if (waitingSince && h.syncer->waiting() == 0) {
                longestWait = std::max(longestWait, h.clock->now() - *waitingSince);
                waitingSince.reset();
            }
        }
        EXPECT_FALSE(syncedOnTheQueue) << "no blocking job for a fragment: its sync is the syncer's";
        // Seen at the clock's next 40-ms step.
        EXPECT_LE(longestWait, c.longestWait + 40ms) << "a written fragment is not held long before its sync";
        // The number in the case is a lower bound; more syncs are fine, fewer would mean that
        // fragments were left unsynced.
        EXPECT_GE(h.syncer->statistics().syncs, c.fragments) << "each fragment synced";
        h.stop();
        ASSERT_EQ(h.blockingJobs.size(), 1u) << "the finished file's own sync, at once";
        h.runBlockingJobs();
        EXPECT_TRUE(h.flush());
        ASSERT_EQ(h.closedSegments().size(), 1u);
        EXPECT_TRUE(h.closedSegments()[0].complete);
    }
}

// When pictures arrive in a burst, a file can hold far more video than the time it took to arrive.
// In the second case 2 s of video from media time 2 to 4 arrive within 0.04 s, so an end based on
// media length alone could run past the start of the next file.
TEST(SegmentRecorderTest, ASegmentNeverEndsAfterTheNextOneStarts) {
    // Media time against receive time: an encoder that fell behind delivers in bursts.
    struct Case {
        const char* name;
        std::function<double(double)> received;  // media seconds -> receive seconds
    };
    const Case cases[] = {
        {"real time", [](double t) { return t; }},
        {"received at half speed", [](double t) { return t / 2; }},
        {"late, then a burst", [](double t) { return t < 2 ? t : 2 + (t - 2) / 50; }},
        {"a stall, then a burst", [](double t) { return t < 3.5 ? t : 6 + (t - 3.5) / 100; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecorderHarness h([](auto& conf) { conf.segmentDuration = 2; });
        h.start();
        for (int i = 0; i < 250; ++i) {
            const double t = i * 0.04;
            // Media time and arrival time are given separately here, which is what lets a case
            // pull them apart.
            h.process(unitAt(t, i % 25 == 0), at(c.received(t)));
        }
        h.stop();
        EXPECT_TRUE(h.flush());
        const auto segments = h.closedSegments();
        ASSERT_GE(segments.size(), 4u);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_GE(segments[i].end, segments[i].start) << i;
            if (i + 1 < segments.size()) {
                EXPECT_LE(segments[i].end, segments[i + 1].start) << i;
            }
        }
        // The first file holds 50 pictures and so 49 intervals. Its length is the 2 s of video or
        // the arrival span plus one mean arrival interval, whichever is shorter. At half speed
        // that is 0.98 + 0.02 = 1 s.
        EXPECT_NEAR(duration<double>(segments[0].end - segments[0].start).count(),
                    std::min(2.0, c.received(1.96) - c.received(0) + c.received(1.96) / 49), 0.05);
    }
}

// A relay that holds the camera's bytes 7 s of every 12 s and then releases them at once.
double heldByRelay(double t) {
    const double cycle = std::floor(t / 12) * 12, into = t - cycle;
    return into < 5 ? t : cycle + 11.99 + (into - 5) / 7 * 0.01;
}

// 36 s of video in 4 s files gives nine files. Their dates must follow media time from the first
// arrival, so that late delivery leaves no gaps or overlaps between files.
TEST(SegmentRecorderTest, FilesAreDatedByMediaTimeWhileTheStreamContinues) {
    struct Case {
        const char* name;
        std::function<double(double)> received;  // media seconds -> receive seconds
        // In the slow-clock case each 4 s file arrives 0.16 s later than media time says: the lag
        // is 0.96 s at 24 s and 1.12 s at 28 s, past the 1 s limit. The dates then move towards
        // arrival, so files there may have a gap between them.
        bool contiguous;                         // each file starts where the previous one ends
        // A constant delay counts as 0, since the first arrival is the origin: with 3 s of delay
        // the first file is simply dated 3 s later and the rest follow from it.
        double maxLate;                          // how long after its start a file's first picture arrives
    };
    const Case cases[] = {
        {"real time", [](double t) { return t; }, true, 0},
        {"a relay holding 7 s of every 12 s", heldByRelay, true, 7},
        {"always 3 s late", [](double t) { return t + 3; }, true, 0},
        // Arrival shows the camera's clock falling behind ours: past 1 s the dates follow arrival.
        {"a camera clock 4 % slow", [](double t) { return t * 1.04; }, false, 1.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arrival = [&](double t) {
            return base + round<nanoseconds>(duration<double>(c.received(t)));
        };
        test::RecorderHarness h([](auto& conf) { conf.segmentDuration = 4; });
        h.start();
        for (int i = 0; i < 900; ++i) {  // 36 s at 25 fps, a keyframe every second
            const double t = i * 0.04;
            h.process(unitAt(t, i % 25 == 0), arrival(t));
            h.clock->advance(40ms);
        }
        h.stop();
        EXPECT_TRUE(h.flush());
        const auto segments = h.closedSegments();
        ASSERT_EQ(segments.size(), 9u);
        EXPECT_EQ(segments[0].start, arrival(0));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            const double first = 4.0 * static_cast<double>(i);
            // Positive when the first picture arrived after the time its file is dated. It must
            // never be negative, as a file cannot start later than the arrival of its first
            // picture.
            const double late = duration<double>(arrival(first) - s.start).count();
            EXPECT_GE(late, 0) << i << ": dated after its first picture arrived";
            EXPECT_LE(late, c.maxLate + 1e-6) << i;
            if (i + 1 == segments.size()) continue;
            const double length = duration<double>(s.end - s.start).count();
            if (c.contiguous) {
                EXPECT_NEAR(length, 4.0, 1e-6) << i << ": the file holds 4 s of video";
                EXPECT_EQ(s.end, segments[i + 1].start) << i;
            } else {
                EXPECT_LE(s.end, segments[i + 1].start) << i;
                // Moving a start towards arrival can only lengthen the file before it, so 4 s is
                // the least and not the exact length.
                EXPECT_GE(length, 4.0 - 1e-6) << i;
            }
        }
    }
}

// The first session lasts 6 s and fills one file of 4 s and one of 2 s. The second begins at media
// time 0 but arrives at 26 s, so carrying on the old media timeline would date its file wrongly.
TEST(SegmentRecorderTest, AFileAfterARealDiscontinuityIsDatedByItsArrival) {
    test::RecorderHarness h([](auto& conf) { conf.segmentDuration = 4; });
    h.start();
    for (int i = 0; i < 150; ++i) h.process(unitAt(i * 0.04, i % 25 == 0), at(i * 0.04));
    // A new session after 20 s of silence: its clock starts again at 0.
    for (int i = 0; i < 50; ++i) h.process(unitAt(i * 0.04, i % 25 == 0), at(26 + i * 0.04));
    h.stop();
    EXPECT_TRUE(h.flush());
    const auto segments = h.closedSegments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].start, at(4));
    EXPECT_EQ(segments[1].reason, Reason::discontinuity);
    // The silence does not count towards the file: it ends 2 s after its start, one frame interval
    // after its last picture.
    EXPECT_NEAR(duration<double>(segments[1].end - segments[1].start).count(), 2.0, 1e-6);
    EXPECT_EQ(segments[2].start, at(26));
}

TEST(SegmentRecorderTest, ARelativeRootSyncsItsFoldersInTheWorkingFolder) {
    test::TemporaryFolder folder;
    const auto previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder is removed at the end of the test.
    std::filesystem::current_path(folder.path());
    {
        // The inner block ends the harness while the relative root still points into the temporary
        // folder.
        test::RecorderHarness h([](auto& c) {
            c.root = "Recordings";  // one part: its parent is "."
            c.fragmentInterval = 0.1;
        });
        h.start();
        for (int i = 0; i < 10; ++i) h.process(unitAt(i * 0.04, i % 5 == 0), at(i * 0.04));
        h.stop();
        EXPECT_TRUE(h.flush());
        ASSERT_EQ(h.closedSegments().size(), 1u);
        EXPECT_TRUE(h.closedSegments()[0].complete);
    }
    std::filesystem::current_path(previous);
    // A folder that could not be synced shows up in the log, so the check has to look there as
    // well as at the closed segment.
    for (const auto& entry : ZTLog::recentEntries()) {
        EXPECT_EQ(entry.message.find("cannot sync recording folder"), std::string::npos) << entry.message;
    }
}

TEST(SegmentRecorderTest, CloseReasonRawValues) {
    for (auto r : {Reason::duration, Reason::formatChange, Reason::discontinuity, Reason::stopped,
                   Reason::writerFailed, Reason::overflow}) {
        // Both directions are checked together, so a reason missing from either conversion fails
        // here.
        EXPECT_EQ(closeReasonFromRawValue(rawValue(r)), r);
    }
    EXPECT_EQ(rawValue(Reason::formatChange), "formatChange");
    // Names are matched with their exact case, and unknown text gives no value instead of a
    // default reason.
    EXPECT_EQ(closeReasonFromRawValue("Duration"), std::nullopt);
}

}  // namespace
}  // namespace zt
