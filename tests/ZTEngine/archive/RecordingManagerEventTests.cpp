/*
 * Drives a RecordingManager through event recording, event queries, sync signals, stopping, loss
 * of the storage folder and keeping the computer awake. A test publishes pictures on a synthetic
 * camera's bus, reports event starts and finishes to the manager, then compares the index rows,
 * the written files and the inhibitor's count with what the timeline demands. Time comes from a
 * manual clock, so a test first waits until the component sleeps on it, then advances it, then
 * lets the harness settle before reading state. Manager state is read through onMain and recorder
 * state on the recorder's own queue. The real clock serves as a deadline for waits that would
 * otherwise hang.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ZTEngine/archive/ManagerTestSupport.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTStore/Connection.hpp"
#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/IndexDate.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::kCameraA;
using test::kCameraB;
using TimePoint = std::chrono::system_clock::time_point;

// Builds the row of an event that is still open: the finish stays empty and the crop is the fixed
// 0.1, 0.2, 0.3, 0.4 that the range query test expects back. The kind is a parameter so that a
// test can also pass one the manager refuses.
IndexedSceneEvent rowFor(const UUID& id, const UUID& camera, TimePoint started, std::string kind = "person") {
    return IndexedSceneEvent{
        id.toString(), camera.toString(), std::move(kind), started, std::nullopt, 0.1, 0.2, 0.3, 0.4,
        0.8,           std::nullopt};
}

// Fetches the recorder on the main queue, then asks it on its own queue, where its state belongs,
// and blocks for the answer. The posted lambda holds its own copy of the pointer. A camera without
// a recorder counts as not recording, so a false result covers both cases.
bool recorderIsRecording(test::ManagerHarness& h, const UUID& camera) {
    auto recorder = h.onMain([&] { return h.manager->recorder(camera); });
    if (!recorder) return false;
    return asio::post(recorder->queue().executor(),
                      asio::use_future([recorder] { return recorder->isRecording(); }))
        .get();
}

// Waits until `n` sleepers wait on the manual clock (the component is asleep).
void waitForSleepers(ManualClock& clock, std::size_t n) {
    // A test has to call this before it advances the clock: the sleep it means to end must already
    // be registered. The deadline is in real time because the manual clock stands still meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock.sleeperCount() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // A fatal assertion returns from this helper alone, so the calling test carries on with its
    // next line after a timeout.
    ASSERT_GE(clock.sleeperCount(), n);
}

// Reads one element and keeps two kinds of "nothing" apart: an empty outer optional means that no
// answer came within 10 s, an empty inner one that the stream has ended. Callers that write
// value_or(std::nullopt) fold the two together, which suits a check that a signal did arrive.
template <class T>
std::optional<std::optional<T>> nextOf(test::ManagerHarness& h, AsyncStream<T>& stream) {
    auto queue = h.pool.makeQueue("test.consumer");
    auto body = [&stream]() -> asio::awaitable<std::optional<T>> { co_return co_await stream.next(); };
    // The lambda itself is handed to co_spawn, which keeps it for as long as the coroutine runs.
    // Calling it here and passing the awaitable would leave the coroutine with a capture that ends
    // with this function.
    auto future = asio::co_spawn(queue.executor(), std::move(body), asio::use_future);
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// The post-roll's end runs on the recorder's own queue once the clock passes it;
// the wall-clock limit only bounds a failing test.
void waitForPostRollEnd(test::ManagerHarness& h, const UUID& camera) {
    // Running into this deadline fails nothing by itself; the callers' next check, that the
    // recorder has stopped, reports it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (h.onMain([&] { return h.manager->isPostRolling(camera); }) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    h.settle();
}

// Traces one event at 25 pictures a second: picture 250 is second 10, where the event starts, and
// picture 325 is second 13, where it ends. The post-roll then lasts until second 18. The file
// should therefore reach from about second 5 to second 18.
TEST(EventRecordingTest, AnEventFileStartsWithThePreRollAndEndsFiveSecondsAfterTheFinish) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    h.registerBus(kCameraA, a.bus);
    a.publishUntil(10);
    h.drainRecorder(kCameraA);
    EXPECT_FALSE(recorderIsRecording(h, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 0);

    const auto event = UUID::random();
    // The clock's date is moved to the event's start, so that the manager's present and the
    // camera's picture times describe the same moment. The same is done before the finish;
    // otherwise the five seconds of post-roll would be measured from a different time than the
    // pictures carry.
    h.clock->setDate(a.timeOf(250));
    h.await(h.manager->eventStarted(rowFor(event, kCameraA, a.timeOf(250)), event, kCameraA));
    h.settle();
    EXPECT_TRUE(recorderIsRecording(h, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 1) << "an open event keeps this computer awake";
    a.publishUntil(13);
    h.drainRecorder(kCameraA);
    h.clock->setDate(a.timeOf(325));
    h.await(h.manager->eventFinished(event, kCameraA, a.timeOf(325)));
    EXPECT_TRUE(
        h.onMain([&] { return h.manager->isPostRolling(kCameraA) && !h.manager->hasActiveEvent(kCameraA); }));
    // The camera goes on sending during the post-roll.
    a.publishUntil(18);
    h.drainRecorder(kCameraA);
    h.settle();
    EXPECT_TRUE(recorderIsRecording(h, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 1) << "and through the post-roll";

    // Advancing before the post-roll sleeps on the clock could leave it waiting for a later time
    // than the test reaches.
    waitForSleepers(*h.clock, 2);  // the monitor and the post-roll
    h.clock->advance(5s);
    waitForPostRollEnd(h, kCameraA);
    EXPECT_FALSE(recorderIsRecording(h, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 0) << "released in the pass that ends the post-roll";
    // Two more seconds of pictures arrive after the post-roll. They must not reach the file, which
    // the single row, its end time and the packet count below confirm.
    a.publishUntil(20);
    h.drainRecorder(kCameraA);
    h.settle();

    const auto rows = h.segments(kCameraA);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].end);
    // At least the 5 s of pre-roll, from the keyframe that opens them (one per second here).
    const auto lead = test::secondsBetween(rows[0].start, a.timeOf(250));
    // A file can open only on a keyframe, so the cut falls on the keyframe at or before the 5 s
    // mark, up to one second earlier. With a lead of 5 s the file holds (8 + 5) * 25 = 325
    // pictures, with a lead of 6 s it holds 350.
    EXPECT_GE(lead, 5.0);
    EXPECT_LE(lead, 6.0);
    // The tolerance of 0.1 s is two and a half pictures at 25 a second, enough for the end to fall
    // on a picture boundary.
    EXPECT_NEAR(test::secondsBetween(a.timeOf(325) + 5s, *rows[0].end), 0.0, 0.1);
    EXPECT_TRUE(rows[0].eventProtected);
    const auto file = h.defaultRoot() / rows[0].path;
    const auto probed = test::probe(file);
    EXPECT_EQ(probed.errors, "");
    ASSERT_FALSE(probed.packets.empty());
    EXPECT_TRUE(probed.packets.front().keyframe);
    // Pre-roll, 3 s of event, 5 s of post-roll: every picture from the first to the 18th second.
    EXPECT_EQ(static_cast<double>(probed.packets.size()), std::round((18.0 - 10.0 + lead) * 25));
    EXPECT_EQ(test::decodeErrors(file), "");
}

// Two events overlap on one camera: the first ends at t0 + 2 s, the second at t0 + 3 s. The
// post-roll has to follow the later report, so recording ends at t0 + 8 s and not at t0 + 7 s.
TEST(EventRecordingTest, OverlappingEventsRecordUntilFiveSecondsAfterTheLastReportedFinish) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    h.registerBus(kCameraA, a.bus);
    const auto first = UUID::random(), second = UUID::random();
    const auto t0 = h.clock->date();
    h.await(h.manager->eventStarted(rowFor(first, kCameraA, t0), first, kCameraA));
    h.await(h.manager->eventStarted(rowFor(second, kCameraA, t0 + 1s), second, kCameraA));
    h.await(h.manager->eventFinished(first, kCameraA, t0 + 2s));
    // Both states hold at once here: the first finish has begun a post-roll while the second event
    // is still open. Code that reads these two flags can't treat them as exclusive.
    EXPECT_TRUE(
        h.onMain([&] { return h.manager->hasActiveEvent(kCameraA) && h.manager->isPostRolling(kCameraA); }));
    h.await(h.manager->eventFinished(second, kCameraA, t0 + 3s));
    h.settle();
    waitForSleepers(*h.clock, 2);
    h.clock->advance(7s);  // the first finish's post-roll would end here
    h.settle();
    EXPECT_TRUE(h.onMain([&] { return h.manager->isPostRolling(kCameraA); }))
        << "cancelled by the second finish";
    EXPECT_TRUE(recorderIsRecording(h, kCameraA));
    // The eighth second after t0, which is the second finish at 3 s plus 5 s of post-roll.
    h.clock->advance(1s);
    waitForPostRollEnd(h, kCameraA);
    EXPECT_FALSE(recorderIsRecording(h, kCameraA));
}

// The post-roll is counted from the reported finish and not from the moment of the report. The
// event ended 50 s ago, so its post-roll was due 45 s ago and has to end without the clock being
// advanced.
TEST(EventRecordingTest, AFinishLongPastEndsThePostRollAtOnce) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    h.registerBus(kCameraA, a.bus);
    const auto event = UUID::random();
    const auto started = h.clock->date() - 60s;
    h.await(h.manager->eventStarted(rowFor(event, kCameraA, started), event, kCameraA));
    h.await(h.manager->eventFinished(event, kCameraA, started + 10s));
    waitForPostRollEnd(h, kCameraA);
    EXPECT_FALSE(recorderIsRecording(h, kCameraA));
}

TEST(EventRecordingTest, ModeChangesAndCamerasOutsideEventModeChangeOnlyTheIndex) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date()), b(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.registerBus(kCameraB, b.bus);
    // B is not in event mode: its event is indexed, nothing records.
    const auto other = UUID::random();
    h.await(h.manager->eventStarted(rowFor(other, kCameraB, h.clock->date()), other, kCameraB));
    h.settle();
    EXPECT_FALSE(recorderIsRecording(h, kCameraB));
    // The window of one second either side of now catches the event by its start time, which shows
    // that indexing doesn't depend on the camera's recording mode.
    EXPECT_EQ(h.index()->events(h.clock->date() - 1s, h.clock->date() + 1s, 10).size(), 1u);

    // Switching event mode off during an open event stops the recording in its pass.
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    const auto event = UUID::random();
    h.await(h.manager->eventStarted(rowFor(event, kCameraA, h.clock->date()), event, kCameraA));
    h.settle();
    EXPECT_TRUE(recorderIsRecording(h, kCameraA));
    h.onMain([&] { h.manager->setEventRecording(false, kCameraA); });
    h.settle();
    EXPECT_FALSE(recorderIsRecording(h, kCameraA));
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasActiveEvent(kCameraA); }));
    // Its finish still reaches the index and wakes the sync.
    auto signals = h.onMain([&] { return h.manager->syncSignals(); });
    // Uses up the signal that a new subscription begins with. Without this read, the check after
    // the finish would be met by that first signal and prove nothing about the finish.
    ASSERT_TRUE(nextOf(h, signals));
    h.await(h.manager->eventFinished(event, kCameraA, h.clock->date() + 2s));
    EXPECT_TRUE(nextOf(h, signals));
    const auto rows = h.index()->events(h.clock->date() - 1s, h.clock->date() + 1s, 10);
    // Camera B's event from the start of the test lies in the same window, hence two rows; the
    // loop below picks out camera A's by its id.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        if (r.id == event.toString()) {
            EXPECT_EQ(r.finished, h.clock->date() + 2s);
        }
    }
    EXPECT_FALSE(h.onMain([&] { return h.manager->isPostRolling(kCameraA); })) << "not active: no post-roll";
}

// The start arrives before a bus is registered, so there is no archive to record into yet. The
// manager has to remember the active event and begin recording when registering the bus opens one.
TEST(EventRecordingTest, AnEventStartedBeforeAnyArchiveRecordsOnceOneOpens) {
    test::ManagerHarness h;
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    const auto event = UUID::random();
    h.await(h.manager->eventStarted(rowFor(event, kCameraA, h.clock->date()), event, kCameraA));
    EXPECT_EQ(h.search->startCount(), 1u) << "the first event start opens the index and starts the backfill";
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    EXPECT_TRUE(recorderIsRecording(h, kCameraA));
    EXPECT_EQ(h.search->startCount(), 1u);
}

// Checks that a refused start leaves no trace, neither a row in the index nor an active event. Bad
// arguments are caught as InvalidSceneEvent, while a repeated id is refused by the index and
// surfaces as DatabaseError.
TEST(EventRecordingTest, BadEventInputIsATypedErrorAndStartsNothing) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    h.registerBus(kCameraA, a.bus);
    const auto id = UUID::random();
    const auto now = h.clock->date();
    struct Case {
        const char* name;
        IndexedSceneEvent row;
    };
    auto badID = rowFor(id, kCameraA, now);
    badID.id = "not-a-uuid";
    // This row is valid by itself; it is wrong because it names camera B while the call passes
    // camera A. The arguments and the row have to agree.
    auto otherCamera = rowFor(id, kCameraB, now);
    const Case cases[] = {
        {"unknown kind", rowFor(id, kCameraA, now, "package")},
        {"empty kind", rowFor(id, kCameraA, now, "")},
        {"bad id", badID},
        {"another camera", otherCamera},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(h.await(h.manager->eventStarted(c.row, id, kCameraA)), InvalidSceneEvent);
    }
    // The four refused rows would have started at now and fallen inside this window, so an empty
    // result shows that the check comes before the insert.
    EXPECT_TRUE(h.index()->events(now - 1s, now + 1s, 10).empty());

    // The event is started and finished properly first, so that the repeated start meets a stored
    // row and no event is left active that could hide a wrong activation.
    h.await(h.manager->eventStarted(rowFor(id, kCameraA, now), id, kCameraA));
    h.await(h.manager->eventFinished(id, kCameraA, now + 1s));
    // The same id again: the index refuses it and the camera is not made active.
    EXPECT_THROW(h.await(h.manager->eventStarted(rowFor(id, kCameraA, now + 2s), id, kCameraA)),
                 DatabaseError);
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasActiveEvent(kCameraA); }));
    // A finish of an unknown event changes no recording state but still wakes the sync.
    auto signals = h.onMain([&] { return h.manager->syncSignals(); });
    // Takes the opening signal out of the way, so that the next read depends on the finish of the
    // unknown event.
    ASSERT_TRUE(nextOf(h, signals));
    h.await(h.manager->eventFinished(UUID::random(), kCameraB, now));
    EXPECT_TRUE(nextOf(h, signals));
    EXPECT_FALSE(
        h.onMain([&] { return h.manager->hasActiveEvent(kCameraB) || h.manager->isPostRolling(kCameraB); }));
}

// Finished events written straight into the index, as another version may have left them.
void insertFinished(RecordingIndex& index, std::string id, std::string kind, TimePoint finished,
                    std::string camera = kCameraA.toString()) {
    IndexedSceneEvent row{
        std::move(id), std::move(camera), std::move(kind), finished - 2s, std::nullopt, 0, 0, 1, 1,
        0.5,           std::nullopt};
    // Going to the index directly avoids the manager's check of kind and id, which would refuse
    // the rows that the query tests need.
    index.insertSceneEvent(row);
    // The row goes in as an open event and the finish is set by a second statement, in the index's
    // own date format so that it compares correctly with stored dates. The id is taken from the
    // row because the parameter has been moved into it.
    index.database().write([&](Connection& c) {
        c.execute("UPDATE sceneEvent SET finished = ? WHERE id = ?",
                  {SQLValue(IndexDate::format(finished)), SQLValue(row.id)});
    });
}

// Pages must be filled with readable events: rows that can't be turned into an event are passed
// over without shortening the page. A page shorter than the limit means the end to the caller, so
// a run of 15 bad rows must not look like one.
TEST(EventQueryTest, PagesWalkPastRunsOfUnreadableRowsWithoutRepeatOrGap) {
    test::ManagerHarness h;
    auto index = h.index();
    const auto t0 = h.clock->date();
    std::vector<std::string> readable;
    int n = 0;
    auto good = [&](TimePoint finished) {
        auto id = UUID::random().toString();
        insertFinished(*index, id, "vehicle", finished);
        readable.push_back(id);
        ++n;
    };
    // Newest first: 3 readable, 15 unreadable (unknown kinds, bad ids), 2 sharing one finish, 10 more.
    for (int i = 0; i < 3; ++i) good(t0 - std::chrono::seconds(i));
    // Even values of i give eight rows with an unknown kind, odd values seven with an id that is
    // no UUID. They finish between t0 - 10 s and t0 - 24 s, which places them as one unbroken run
    // after the three newest readable rows.
    for (int i = 0; i < 15; ++i) {
        const auto finished = t0 - 10s - std::chrono::seconds(i);
        if (i % 2 == 0) {
            insertFinished(*index, UUID::random().toString(), "package", finished);
        } else {
            insertFinished(*index, "bad-" + std::to_string(i), "person", finished);
        }
    }
    good(t0 - 40s);
    good(t0 - 40s);
    for (int i = 0; i < 10; ++i) good(t0 - 50s - std::chrono::seconds(i));

    std::vector<std::string> walked;
    std::optional<CameraEvent> after;
    std::vector<std::size_t> sizes;
    // Walks the way a sync client would: the last event of a page is the cursor for the next, and
    // a short page ends the walk. The bound of ten pages keeps a cursor that doesn't move from
    // looping forever.
    for (int page = 0; page < 10; ++page) {
        const auto events = h.await(h.manager->eventPage(t0 - 1h, after));
        sizes.push_back(events.size());
        for (const auto& e : events) walked.push_back(e.id.toString());
        if (events.size() < RecordingManager::syncPageLimit) break;
        after = events.back();
    }
    // Of the 15 readable events, the first page takes 3 + 2 + 7 = 12 and the second the remaining
    // 3.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{12, 3}));
    // Same finish time: id text descending.
    auto expected = readable;
    // Positions 3 and 4 are the pair that shares t0 - 40 s. Their ids are random, so the order of
    // insertion says nothing about which comes first and the expectation has to be sorted here.
    if (expected[3] < expected[4]) std::swap(expected[3], expected[4]);
    EXPECT_EQ(walked, expected);

    // A cursor without a finish time gives the first page again.
    auto open = CameraEvent{UUID::random(), kCameraA, SceneKind::person, t0, std::nullopt, {}, std::nullopt};
    EXPECT_EQ(h.await(h.manager->eventPage(t0 - 1h, open)).size(), 12u);
}

// A range query selects and sorts by start and includes open events, while a page holds finished
// events. The first read through the manager also starts the backfill, and later reads must not
// start another.
TEST(EventQueryTest, RangesListOpenEventsPagesOnlyFinishedOnesAndTheBackfillStartsOnce) {
    test::ManagerHarness h;
    const auto t0 = h.clock->date();
    const auto open = UUID::random(), closed = UUID::random();
    {
        auto index = h.index();
        index->insertSceneEvent(rowFor(open, kCameraA, t0));
        // The helper puts the start 2 s before the finish, so this event starts at t0 + 3 s and
        // sorts ahead of the open one at t0. The row with the id "bad" starts later still, yet is
        // left out of the results.
        insertFinished(*index, closed.toString(), "pet", t0 + 5s, kCameraB.toString());
        insertFinished(*index, "bad", "pet", t0 + 6s);
    }
    // Reading and writing the index directly, as above, starts no backfill; it takes a call to the
    // manager.
    EXPECT_EQ(h.search->startCount(), 0u);
    const auto listed = h.await(h.manager->events(t0 - 10s, t0 + 10s));
    EXPECT_EQ(h.search->startCount(), 1u);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, closed) << "newest start first";
    EXPECT_EQ(listed[0].kind, SceneKind::pet);
    EXPECT_EQ(listed[1].id, open);
    EXPECT_FALSE(listed[1].finished);
    EXPECT_EQ(listed[1].crop, (NormalizedRect{0.1, 0.2, 0.3, 0.4}));
    EXPECT_TRUE(h.await(h.manager->events(t0 + 10s, t0 - 10s)).empty()) << "from after to";
    const auto page = h.await(h.manager->eventPage(t0 - 10s, std::nullopt));
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].id, closed);
    EXPECT_EQ(h.search->startCount(), 1u) << "later reads do not start it again";

    // The first harness is finished before a second one takes over its state, so that two managers
    // don't work on the same index. The second is built in steps because its state has to be set
    // before its manager is made.
    h.finish();
    test::ManagerHarness stopped(false);
    stopped.state = h.state;
    stopped.makeManager();
    stopped.await(stopped.manager->stop());
    EXPECT_EQ(stopped.await(stopped.manager->events(t0 - 10s, t0 + 10s)).size(), 2u) << "still answered";
    EXPECT_EQ(stopped.search->startCount(), 0u) << "no backfill after stop";
}

// Follows the subscriptions from the first signal to the end of the stream, then checks that
// subscribing after the stop gives a stream that ends at once instead of one that waits forever.
TEST(SyncSignalTest, SignalsAtOnceOnEveryTickAndFinishAndEndAtStop) {
    test::ManagerHarness h;
    auto signals = h.onMain([&] { return h.manager->syncSignals(); });
    EXPECT_TRUE(nextOf(h, signals).value_or(std::nullopt)) << "one signal at once";
    waitForSleepers(*h.clock, 1);
    // Far enough to pass the default interval once, so the next read is answered by the tick.
    h.clock->advance(25s);
    EXPECT_TRUE(nextOf(h, signals).value_or(std::nullopt));
    const auto event = UUID::random();
    h.await(h.manager->eventStarted(rowFor(event, kCameraA, h.clock->date()), event, kCameraA));
    h.await(h.manager->eventFinished(event, kCameraA, h.clock->date() + 1s));
    EXPECT_TRUE(nextOf(h, signals).value_or(std::nullopt));
    EXPECT_EQ(h.search->startCount(), 2u) << "the backfill, then the finished event";

    // A zero interval ticks once a second rather than spinning.
    auto fast = h.onMain([&] { return h.manager->syncSignals(0s); });
    EXPECT_TRUE(nextOf(h, fast).value_or(std::nullopt));
    // The second stream sleeps on the same clock as the first, so the test waits for one sleeper
    // more than before.
    waitForSleepers(*h.clock, 2);
    h.clock->advance(1s);
    EXPECT_TRUE(nextOf(h, fast).value_or(std::nullopt));

    auto issues = h.onMain([&] { return h.manager->recordingIssues(); });
    const auto first = nextOf(h, issues);
    // The elements of this stream are optionals themselves, which makes three layers: the outer
    // for a timeout, the middle for the end of the stream, the inner for "no issue". The assertion
    // clears the first two so that the next check speaks about the issue.
    ASSERT_TRUE(first && *first);
    EXPECT_FALSE(**first) << "none stands: none first";
    h.onMain([&] { h.manager->publishIssue(RecordingIssue::lowSpace); });
    auto late = h.onMain([&] { return h.manager->recordingIssues(); });
    EXPECT_EQ(nextOf(h, late).value_or(std::nullopt),
              std::optional<std::optional<RecordingIssue>>(RecordingIssue::lowSpace))
        << "a new subscriber learns the standing issue first";

    h.await(h.manager->stop());
    EXPECT_EQ(h.search->stops, 1);
    // The outer optional must be filled and the inner one empty: the read was answered, and the
    // answer was the end. A timeout would fail the assertion instead.
    const auto ended = nextOf(h, signals);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended) << "stop finishes the sync streams";
    auto afterStop = h.onMain([&] { return h.manager->syncSignals(); });
    const auto none = nextOf(h, afterStop);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "ends at once, without a signal";
    auto issuesAfterStop = h.onMain([&] { return h.manager->recordingIssues(); });
    const auto noIssue = nextOf(h, issuesAfterStop);
    ASSERT_TRUE(noIssue);
    EXPECT_FALSE(*noIssue);
    h.onMain([&] { h.manager->publishIssue(std::nullopt); });
    EXPECT_EQ(h.issue(), RecordingIssue::lowSpace) << "frozen after stop";
}

// After a stop, the manager still stores settings and indexes events, but opens no archive,
// session or recording again.
TEST(RecordingStopTest, StopFinishesOpenFilesAndLaterCallsOnlyTouchStoredState) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 1);
    a.publishUntil(4);
    h.drainRecorder(kCameraA);
    // Taken before the stop because the manager lets go of its archive there, and the folder id is
    // needed afterwards to look for open rows.
    const auto archive = h.onMain([&] { return h.manager->archive(); });
    h.await(h.manager->stop());
    EXPECT_EQ(h.inhibitor->held, 0);
    EXPECT_FALSE(
        h.onMain([&] { return h.manager->hasSession(kCameraA) || h.manager->archive() != nullptr; }));
    EXPECT_TRUE(h.index()->openSegments(archive->folder().id).empty()) << "the open file was finished";
    const auto files = h.filesOf(kCameraA, h.defaultRoot());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::decodeErrors(files[0]), "");

    h.await(h.manager->setRecording(true, kCameraB));
    // Camera A was stored before the stop and camera B after it, so two entries show that the
    // setting is still saved although no session follows.
    EXPECT_EQ(h.defaults->array(RecordingManager::camerasKey)->size(), 2u);
    EXPECT_FALSE(
        h.onMain([&] { return h.manager->hasSession(kCameraB) || h.manager->archive() != nullptr; }));
    h.onMain([&] { h.manager->setEventRecording(true, kCameraA); });
    const auto event = UUID::random();
    h.await(h.manager->eventStarted(rowFor(event, kCameraA, h.clock->date()), event, kCameraA));
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasActiveEvent(kCameraA); }));
    EXPECT_EQ(h.index()->events(h.clock->date() - 1s, h.clock->date() + 1s, 5).size(), 1u) << "still indexed";
    h.onMain([&] { h.manager->registerBus(kCameraB, a.bus); });
    h.settle();
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraB); }));
    h.await(h.manager->stop());  // a second stop has nothing left to do
}

// Renaming the picked folder stands in for a volume being unplugged. The loss is found through a
// volume notice and the return through the monitor's timed pass, so both routes to the same retry
// are covered.
TEST(RecordingMonitorTest, TheMonitorAndVolumeNoticesRetryTheRoot) {
    test::ManagerHarness h;
    const auto picked = h.folder.path() / "volume";
    std::filesystem::create_directories(picked);
    h.await(h.manager->setFolder(picked));
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 1);
    ASSERT_TRUE(h.volumeChanged);

    // The volume goes away: the notice's pass loses the root.
    std::filesystem::rename(picked, h.folder.path() / "unplugged");
    // The clock isn't advanced here, so the loss has to be found by the notice.
    h.volumeChanged();
    h.settle();
    EXPECT_EQ(h.issue(), RecordingIssue::storageUnavailable);
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
    EXPECT_EQ(h.inhibitor->held, 0);

    // It comes back: the monitor's next pass reopens it and clears the issue.
    std::filesystem::rename(h.folder.path() / "unplugged", picked);
    // No notice is sent for the return; the monitor must be asleep before 30 s pass, or its next
    // pass would not fall due.
    waitForSleepers(*h.clock, 1);
    h.clock->advance(30s);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (h.issue() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    h.settle();
    EXPECT_FALSE(h.issue());
    EXPECT_TRUE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
    EXPECT_EQ(h.inhibitor->held, 1);
}

// The inhibitor is held while the setting is on and at least one camera both has a session and
// records. The test changes one of these conditions at a time.
TEST(KeepAwakeTest, HeldExactlyWhileACameraWithASessionRecords) {
    test::ManagerHarness h;
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_EQ(h.inhibitor->calls, 0) << "no session without an archive";
    test::SyntheticCamera a(h.clock->date()), b(h.clock->date());
    // This opens the archive, and camera A's recording is already switched on, but the camera that
    // has a session is the idle B.
    h.registerBus(kCameraB, b.bus);
    EXPECT_EQ(h.inhibitor->calls, 0) << "idle sessions";
    h.registerBus(kCameraA, a.bus);
    EXPECT_EQ(h.inhibitor->held, 1);
    h.onMain([&] { h.manager->setKeepAwake(false); });
    EXPECT_EQ(h.inhibitor->held, 0);
    EXPECT_EQ(h.defaults->boolean(RecordingManager::keepAwakeKey), false);
    h.onMain([&] { h.manager->setKeepAwake(true); });
    EXPECT_EQ(h.inhibitor->held, 1);
    // One call when camera A's session began and one when the setting came back on; releasing
    // makes no call.
    EXPECT_EQ(h.inhibitor->calls, 2);
    h.await(h.manager->setRecording(false, kCameraA));
    EXPECT_EQ(h.inhibitor->held, 0);
    h.await(h.manager->removeCamera(kCameraB, true));
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraB); }));
}

}  // namespace
}  // namespace zt
