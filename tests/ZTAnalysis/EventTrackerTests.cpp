/*
 * Feeds hand-made detections at chosen times into EventTracker and checks the started, cover and
 * ended changes it answers with. Detections above a confidence threshold form tracks, a track seen
 * in three of five updates starts an event, and the event ends through absence, a long stay or
 * finishAll. Recorder wraps a tracker with its options and keeps the changes from its own update
 * and expire calls, so counts can be taken over a whole sequence. Time comes only from the caller,
 * which lets the tests probe both sides of a limit to the millisecond. A closing random test
 * checks the ordering rules over long sequences.
 */
#include "ZTAnalysis/EventTracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace zt {
namespace {

using std::chrono::milliseconds;

// A fixed origin, so no result depends on the clock; the tests state times as milliseconds after
// it.
const SceneTime base = SceneTime{} + std::chrono::hours(24 * 365 * 55);
SceneTime at(std::int64_t ms) {
    return base + milliseconds(ms);
}

// x and y are the top left corner, so the default person at 0.4 has its centre at 0.45.
SceneDetection person(double x, double y, float confidence = 0.8f, double w = 0.1, double h = 0.3) {
    return {SceneKind::person, {x, y, w, h}, confidence};
}
SceneDetection car(double x, double y, float confidence = 0.8f) {
    return {SceneKind::vehicle, {x, y, 0.2, 0.15}, confidence};
}

// Use its update and expire instead of the tracker's own when the changes should be counted.
// Changes from a direct call, such as tracker.finishAll, are missing from all unless the test adds
// them.
struct Recorder {
    EventTracker tracker;
    SceneOptions options = SceneOptions::defaults();
    std::vector<SceneChange> all;

    std::vector<SceneChange> update(std::int64_t ms, std::vector<SceneDetection> detections) {
        auto changes = tracker.update(detections, at(ms), options);
        all.insert(all.end(), changes.begin(), changes.end());
        return changes;
    }
    std::vector<SceneChange> expire(std::int64_t ms) {
        auto changes = tracker.expire(at(ms));
        all.insert(all.end(), changes.begin(), changes.end());
        return changes;
    }
    int count(SceneChange::Kind kind) const {
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [&](auto& c) { return c.kind() == kind; }));
    }
};

TEST(EventTrackerTest, ConfidenceThresholds) {
    // The values fit a straight line, 0.85 - 0.45 * sensitivity: a higher sensitivity accepts
    // weaker detections. Sensitivities outside 0 to 1 act as the nearest end, and NaN acts as 0,
    // the strictest setting.
    EXPECT_EQ(EventTracker::confidenceThreshold(0.5), 0.625f);
    EXPECT_EQ(EventTracker::confidenceThreshold(0), 0.85f);
    EXPECT_EQ(EventTracker::confidenceThreshold(1), 0.4f);
    EXPECT_EQ(EventTracker::confidenceThreshold(1.7), EventTracker::confidenceThreshold(1));
    EXPECT_EQ(EventTracker::confidenceThreshold(std::nan("")), 0.85f);
    EXPECT_EQ(EventTracker::confidenceThreshold(-0.3), 0.85f);
    EXPECT_EQ(EventTracker::confidenceThreshold(-std::numeric_limits<double>::infinity()), 0.85f);

    struct Case {
        double sensitivity;
        float confidence;
        bool tracked;
    };
    // The limit itself is accepted: 0.625 makes a track at sensitivity 0.5 and 0.62 does not. A
    // confidence above 1 passes, a NaN one does not. One detection is too few for an event, so the
    // track count is what shows acceptance.
    for (const Case c :
         {Case{0.5, 0.625f, true}, Case{0.5, 0.62f, false}, Case{0, 0.85f, true}, Case{0, 0.849f, false},
          Case{1.7, 0.4f, true}, Case{1.7, 0.39f, false}, Case{std::nan(""), 0.84f, false},
          Case{0.5, std::nanf(""), false}, Case{0.5, 7.0f, true}}) {
        Recorder r;
        r.options.sensitivity = c.sensitivity;
        r.update(0, {person(0.4, 0.3, c.confidence)});
        EXPECT_EQ(r.tracker.trackCount(), c.tracked ? 1u : 0u) << c.sensitivity << " " << c.confidence;
    }
}

TEST(EventTrackerTest, FilterTimeStepIsClamped) {
    Recorder r;
    r.update(0, {});
    // There is no earlier update to measure from, so the step takes its lower bound.
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.02);
    r.update(3000, {});
    // Three seconds are cut to the upper bound of 0.5, while the 300 ms that follow are used as
    // they are.
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.5);
    r.update(3300, {});
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.3);
    r.update(3310, {});
    // Steps of 10 ms, of zero and backwards all rise to 0.02, so the filter never runs with a zero
    // or negative step.
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.02);
    r.update(3310, {});
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.02);
    r.update(1000, {});  // backwards
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.02);
    r.update(1020, {});
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.02);
    (void)r.tracker.finishAll(at(2000));
    // Nearly eight seconds after the last update this would be 0.5; it is 0.02 because finishAll
    // also forgets the previous update time.
    r.update(9000, {});
    EXPECT_DOUBLE_EQ(r.tracker.lastTimeStep(), 0.02);
}

TEST(EventTrackerTest, AxisAndBoxWindowArithmetic) {
    EventTracker::Axis axis = EventTracker::Axis::at(0.5);
    axis.velocity = 0.1;
    // Half a second at velocity 0.1 moves the position by 0.05, from 0.5 to 0.55.
    axis.predict(0.5);
    EXPECT_DOUBLE_EQ(axis.position, 0.55);
    EXPECT_DOUBLE_EQ(axis.pp, 0.01 + 0.25 * 0.04 + 0.0003);
    EXPECT_DOUBLE_EQ(axis.pv, 0.5 * 0.04);
    EXPECT_DOUBLE_EQ(axis.vv, 0.041);
    // Saved first because correct overwrites both, and the expected gains are built from the
    // values before it.
    const double pp = axis.pp, pv = axis.pv;
    axis.correct(0.6);
    // With 0.0203 and 0.02 going in, the gains are about 0.910 and 0.897. The measurement is 0.05
    // ahead, so the position ends near 0.5955 and the velocity near 0.145.
    const double k1 = pp / (pp + 0.002), k2 = pv / (pp + 0.002);
    EXPECT_DOUBLE_EQ(axis.position, 0.55 + k1 * 0.05);
    EXPECT_DOUBLE_EQ(axis.velocity, 0.1 + k2 * 0.05);
    EXPECT_DOUBLE_EQ(axis.vv, 0.041 - k2 * pv);
    EXPECT_DOUBLE_EQ(axis.pp, (1 - k1) * pp);

    // Takes medians of centre and size over the most recent boxes, so a single bad box hardly
    // moves the result.
    EventTracker::BoxWindow window;
    EXPECT_EQ(window.add({0.0, 0.0, 0.2, 0.2}), (NormalizedRect{0.0, 0.0, 0.2, 0.2}));
    // The centres are 0.1 and 0.4 and the widths 0.2 and 0.4, which gives 0.25 and 0.3.
    const NormalizedRect two = window.add({0.2, 0.0, 0.4, 0.2});  // medians of two: the means
    EXPECT_DOUBLE_EQ(two.width, 0.3);
    EXPECT_DOUBLE_EQ(two.midX(), 0.25);
    window.add({9, 9, 0.2, 0.2});  // an outlier is voted down by the median
    const NormalizedRect three = window.add({0.0, 0.0, 0.2, 0.2});
    EXPECT_DOUBLE_EQ(three.width, 0.2);
    EXPECT_DOUBLE_EQ(three.midX(), 0.25);                          // of 0.1, 0.1, 0.4, 9.1
    for (int i = 0; i < 5; ++i) window.add({0.5, 0.5, 0.1, 0.1});  // the oldest go first
    // Nine boxes have been added to five slots, and 9 mod 5 is 4, the slot to be written next.
    EXPECT_EQ(window.next, 4u);
    // All five slots now hold the same box, so its own centre, 0.5 + 0.05, comes back and nothing
    // of the earlier boxes or the outlier remains.
    const NormalizedRect last = window.add({0.5, 0.5, 0.1, 0.1});
    EXPECT_DOUBLE_EQ(last.midX(), 0.55);
}

TEST(EventTrackerTest, WalkerStartsOnThirdUpdateCoversWhenMoreConfidentEndsFiveSecondsAfterLastSeen) {
    Recorder r;
    EXPECT_TRUE(r.update(0, {person(0.10, 0.3)}).empty());
    EXPECT_TRUE(r.update(200, {person(0.11, 0.3)}).empty());
    // The event starts at the time of the third sighting, not the first, and carries that
    // detection's own box instead of a smoothed or predicted one.
    const auto third = r.update(400, {person(0.12, 0.3)});
    ASSERT_EQ(third.size(), 1u);
    ASSERT_EQ(third[0].kind(), SceneChange::Kind::started);
    const SceneEvent started = *third[0].event();
    EXPECT_EQ(started.kind, SceneKind::person);
    EXPECT_EQ(started.started, at(400));
    EXPECT_EQ(started.box, (NormalizedRect{0.12, 0.3, 0.1, 0.3}));
    EXPECT_EQ(started.confidence, 0.8f);
    EXPECT_TRUE(r.tracker.hasOpenEvents());

    std::int64_t t = 400;
    double x = 0.12;
    std::vector<SceneChange> covers;
    // Each confidence is measured against the best so far. Starting from 0.8, the 0.9 gives a
    // cover, 0.85 and the second 0.9 do not, 0.95 does, and 0.7 does not.
    for (float c : {0.8f, 0.9f, 0.85f, 0.9f, 0.95f, 0.7f}) {
        t += 200;
        x += 0.01;
        for (auto& change : r.update(t, {person(x, 0.3, c)})) covers.push_back(change);
    }
    ASSERT_EQ(covers.size(), 2u);  // 0.9 and 0.95; equal or lower confidences give none
    for (const auto& cover : covers) {
        ASSERT_EQ(cover.kind(), SceneChange::Kind::cover);
        EXPECT_EQ(cover.event()->id, started.id);
        EXPECT_EQ(cover.event()->started, started.started);
        EXPECT_EQ(cover.event()->kind, SceneKind::person);
    }
    EXPECT_EQ(covers[0].event()->confidence, 0.9f);
    EXPECT_EQ(covers[1].event()->confidence, 0.95f);
    // 0.95 is the fifth step after x = 0.12, so the cover's box is the one from that very
    // detection.
    EXPECT_DOUBLE_EQ(covers[1].event()->box.x, 0.12 + 5 * 0.01);

    const std::int64_t lastSeen = t;
    // The limit is exact: one millisecond short of five seconds ends nothing, and the next call,
    // at five seconds, ends the event with its own time.
    EXPECT_TRUE(r.expire(lastSeen + 4999).empty());
    const auto ended = r.expire(lastSeen + 5000);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], SceneChange::ended(started.id, at(lastSeen + 5000)));
    EXPECT_FALSE(r.tracker.hasOpenEvents());
    // An ended event is not reported a second time.
    EXPECT_TRUE(r.expire(lastSeen + 9000).empty());
    // Walking moved its anchor (so it is no longer announced there): forgotten with its event.
    EXPECT_EQ(r.tracker.trackCount(), 0u);
}

TEST(EventTrackerTest, AnnouncedTrackRemembersItsPlace) {
    // A person seen three times at one place (its anchor never moves) is announced there.
    Recorder r;
    for (std::int64_t t : {0, 200, 400}) r.update(t, {person(0.4, 0.3)});
    ASSERT_EQ(r.count(SceneChange::Kind::started), 1);

    // Only expiry runs: the event ends 5 s after the last detection, and the announced
    // track is kept for 1800 s.
    EXPECT_EQ(r.expire(5400).size(), 1u);
    EXPECT_EQ(r.tracker.trackCount(), 1u);
    // The 1800 s run from the last detection at 400 ms, not from the end of the event at 5400.
    EXPECT_TRUE(r.expire(400 + 1'799'999).empty());
    EXPECT_EQ(r.tracker.trackCount(), 1u);
    r.expire(400 + 1'800'000);
    EXPECT_EQ(r.tracker.trackCount(), 0u);

    // Updates without it mark it unseen; seen again at the same place before 5 s have
    // passed since then, it joins its old track and starts no second event.
    Recorder again;
    for (std::int64_t t : {0, 200, 400}) again.update(t, {person(0.4, 0.3)});
    // An update without the person starts a second, shorter clock of five seconds; expire alone
    // did not start it in the part above.
    again.update(600, {});
    // 5100 ms after the last detection the event is over, but only 4900 ms after the miss at 600
    // the track still exists, so this detection joins it.
    again.update(5500, {person(0.4, 0.3)});  // the expiry first ends the open event
    EXPECT_EQ(again.count(SceneChange::Kind::ended), 1);
    // With the one at 5500 these make five sightings, more than enough for a new track to start an
    // event; the count staying at one shows that the old track was reused.
    for (std::int64_t t : {5700, 5900, 6100, 6300}) again.update(t, {person(0.4, 0.3)});
    EXPECT_EQ(again.tracker.trackCount(), 1u);
    EXPECT_EQ(again.count(SceneChange::Kind::started), 1);

    // Not seen again: the first update 5 s after it was first missed forgets it.
    Recorder gone;
    for (std::int64_t t : {0, 200, 400}) gone.update(t, {person(0.4, 0.3)});
    gone.update(600, {});
    // 4999 ms after the miss the track is still there; the next update, at exactly 5000, drops it.
    gone.update(5599, {});
    EXPECT_EQ(gone.tracker.trackCount(), 1u);
    gone.update(5600, {});
    EXPECT_EQ(gone.tracker.trackCount(), 0u);
    EXPECT_EQ(gone.count(SceneChange::Kind::ended), 1);  // its event ended before it went
}

TEST(EventTrackerTest, UnannouncedTrackIsForgottenAfterFiveSeconds) {
    Recorder r;
    r.update(0, {person(0.4, 0.3)});
    r.update(200, {person(0.4, 0.3)});
    // The last detection was at 200, so 5199 is one millisecond short of the limit and 5200
    // reaches it.
    r.expire(5199);
    EXPECT_EQ(r.tracker.trackCount(), 1u);
    r.expire(5200);
    EXPECT_EQ(r.tracker.trackCount(), 0u);
    // Two sightings never started an event, so forgetting the track reports nothing.
    EXPECT_TRUE(r.all.empty());
    // A person seen again later is a new object: three more detections start its event.
    for (std::int64_t t : {6000, 6200}) r.update(t, {person(0.4, 0.3)});
    // Had the two earlier sightings still counted, the event would have started by now.
    EXPECT_EQ(r.count(SceneChange::Kind::started), 0);
    r.update(6400, {person(0.4, 0.3)});
    EXPECT_EQ(r.count(SceneChange::Kind::started), 1);
}

TEST(EventTrackerTest, ThreeOfFiveUpdatesStartAnEvent) {
    struct Case {
        std::vector<int> seenIn;  // updates 1...5 with a detection
        int startsOn;             // 0: no event
    };
    // Gaps are allowed as long as three sightings fall within five updates: 1, 3 and 5 start on
    // the fifth. For 1, 2, 4 and 5 the start comes on update 4, and the sighting after it starts
    // nothing more.
    for (const Case& c :
         {Case{{1, 2, 3}, 3}, Case{{1, 3, 5}, 5}, Case{{1, 5}, 0}, Case{{1, 2, 4, 5}, 4}, Case{{2, 4}, 0}}) {
        Recorder r;
        int startedOn = 0;
        for (int u = 1; u <= 5; ++u) {
            const bool seen = std::find(c.seenIn.begin(), c.seenIn.end(), u) != c.seenIn.end();
            for (auto& change :
                 r.update(u * 300, seen ? std::vector{person(0.4, 0.3)} : std::vector<SceneDetection>{}))
                if (change.kind() == SceneChange::Kind::started) startedOn = u;
        }
        EXPECT_EQ(startedOn, c.startsOn) << "first seen in " << c.seenIn.front();
        EXPECT_EQ(r.count(SceneChange::Kind::started), c.startsOn ? 1 : 0);
    }
}

TEST(EventTrackerTest, CarThatParksEndsAtThirtySecondsAndDrivingOffStartsADeparture) {
    Recorder r;
    std::int64_t t = 0;
    // Parked from its first detection; updates every 0.7 s, so the first at or after 30 s is 30.1 s.
    std::optional<UUID> id;
    std::optional<std::int64_t> endedAt;
    while (t <= 40'000) {
        for (auto& change : r.update(t, {car(0.5, 0.5)})) {
            if (change.kind() == SceneChange::Kind::started) {
                EXPECT_EQ(change.event()->kind, SceneKind::vehicle);
                // With updates every 700 ms, the third sighting falls at 1400.
                EXPECT_EQ(t, 1400);
                id = change.event()->id;
            }
            if (change.kind() == SceneChange::Kind::ended) {
                EXPECT_EQ(change, SceneChange::ended(*id, at(t)));
                endedAt = t;
            }
        }
        t += 700;
    }
    ASSERT_TRUE(endedAt);
    // The 30 s count from the first detection, when the car was already standing, not from the
    // event's start at 1400; that would give 31,500, the first update after 31,400.
    EXPECT_EQ(*endedAt, 30'100);
    EXPECT_FALSE(r.tracker.hasOpenEvents());
    EXPECT_EQ(r.count(SceneChange::Kind::started), 1);

    // Still parked a long while later: nothing new.
    for (int i = 0; i < 100; ++i, t += 700) EXPECT_TRUE(r.update(t, {car(0.5, 0.5)}).empty());

    // Drives off slowly: 0.01 per update; the third picture whose smoothed box is off the
    // anchor (IoU < 0.75) within five updates starts the departure at once.
    double x = 0.5;
    int departures = 0;
    int updatesUntilDeparture = 0;
    for (int i = 0; i < 30 && departures == 0; ++i, t += 700) {
        x += 0.01;
        ++updatesUntilDeparture;
        for (auto& change : r.update(t, {car(x, 0.5)})) {
            // The parking event has already ended, so a start is the only change that may appear
            // here.
            ASSERT_EQ(change.kind(), SceneChange::Kind::started);
            EXPECT_EQ(change.event()->kind, SceneKind::vehicleDeparture);
            EXPECT_NE(change.event()->id, *id);
            ++departures;
        }
    }
    EXPECT_EQ(departures, 1);
    // Smoothed box: median centre of the last five; off the anchor once it has moved
    // more than 0.0286 (IoU 0.75 of a 0.2 wide box): from the 5th update on, third time on the 7th.
    EXPECT_EQ(updatesUntilDeparture, 7);
    // While the departure is open, more driving must not start another event.
    for (int i = 0; i < 10; ++i, t += 700) {
        x += 0.01;
        for (auto& change : r.update(t, {car(x, 0.5)})) EXPECT_NE(change.kind(), SceneChange::Kind::started);
    }
    (void)r.expire(t + 5000);
    // One end belongs to the parking event and one to the departure.
    EXPECT_EQ(r.count(SceneChange::Kind::ended), 2);
}

TEST(EventTrackerTest, PersonStandingTenMinutesHasOneEvent) {
    Recorder r;
    std::optional<SceneEvent> started;
    std::optional<std::int64_t> endedAt;
    // The person stays in view for about 100 s after the event ends, which would reveal a second
    // event for someone who never left.
    for (std::int64_t t = 0; t <= 700'000; t += 700) {
        for (auto& change : r.update(t, {person(0.3, 0.3)})) {
            if (change.kind() == SceneChange::Kind::started) {
                EXPECT_FALSE(started);
                started = *change.event();
            } else if (change.kind() == SceneChange::Kind::ended) {
                EXPECT_FALSE(endedAt);
                EXPECT_EQ(change, SceneChange::ended(started->id, at(t)));
                endedAt = t;
            }
        }
    }
    ASSERT_TRUE(started && endedAt);
    EXPECT_EQ(started->started, at(1400));
    // The first update at or after 1.4 s + 600 s, on the 0.7 s grid.
    EXPECT_EQ(*endedAt, 602'000);
    EXPECT_GE(*endedAt - 1400, 600'000);
    EXPECT_LT(*endedAt - 1400, 600'700);
    EXPECT_EQ(r.count(SceneChange::Kind::started), 1);
}

TEST(EventTrackerTest, TwoPeopleCrossingKeepTheirEvents) {
    Recorder r;
    std::int64_t t = 0;
    for (int i = 0; i < 40; ++i, t += 200) {
        // They walk towards each other at 0.02 per update and pass between i = 17 and i = 18 near
        // x = 0.45. Their y differs by only 0.02, so the boxes overlap almost completely there.
        const double a = 0.1 + 0.02 * i, b = 0.8 - 0.02 * i;
        r.update(t, {person(a, 0.3, 0.8f), person(b, 0.32, 0.8f)});
        // A third track would mean that a detection near the crossing failed to match and was
        // taken for a new person.
        EXPECT_LE(r.tracker.trackCount(), 2u) << i;
    }
    (void)r.expire(t + 5000);
    EXPECT_EQ(r.count(SceneChange::Kind::started), 2);
    EXPECT_EQ(r.count(SceneChange::Kind::ended), 2);
    // The confidence never rises above the one each event started with, so no cover is due.
    EXPECT_EQ(r.count(SceneChange::Kind::cover), 0);
}

TEST(EventTrackerTest, SameKindTwiceInOneUpdateNeverSharesATrack) {
    Recorder r;
    // Two identical boxes fit one track equally well, but a track takes at most one detection per
    // update, so the second needs a track of its own.
    r.update(0, {person(0.4, 0.3), person(0.4, 0.3)});
    EXPECT_EQ(r.tracker.trackCount(), 2u);
    r.update(200, {person(0.4, 0.3), person(0.4, 0.3)});
    EXPECT_EQ(r.tracker.trackCount(), 2u);
    r.update(400, {person(0.4, 0.3), person(0.4, 0.3)});
    EXPECT_EQ(r.count(SceneChange::Kind::started), 2);
}

TEST(EventTrackerTest, UnwantedDetectionsMakeNoTrack) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        const char* name;
        SceneDetection detection;
        std::set<SceneKind> kinds;
        std::vector<SceneZone> zones;
    };
    const std::set<SceneKind> all{SceneKind::person, SceneKind::vehicle, SceneKind::pet};
    // Covers the left 60 % of the picture at full height, which contains the person's centre at x
    // = 0.45.
    const SceneZone exclusion = SceneZone::drawn({{0, 0}, {0.6, 0}, {0.6, 1}, {0, 1}}, true);
    const std::vector<Case> cases = {
        {"kind not selected", person(0.4, 0.3), {SceneKind::vehicle}, {}},
        {"no kinds", person(0.4, 0.3), {}, {}},
        {"centre in exclusion zone", person(0.4, 0.3), all, {exclusion}},
        {"empty box", person(0.4, 0.3, 0.8f, 0, 0.3), all, {}},
        {"inverted box", person(0.4, 0.3, 0.8f, -0.1, 0.3), all, {}},
        {"inverted height", person(0.4, 0.3, 0.8f, 0.1, -0.3), all, {}},
        {"NaN width", person(0.4, 0.3, 0.8f, nan, 0.3), all, {}},
        {"NaN confidence", person(0.4, 0.3, std::nanf("")), all, {}},
        {"NaN centre inside an inclusion zone",
         person(nan, 0.3),
         all,
         {SceneZone::drawn({{0, 0}, {1, 0}, {1, 1}}, false)}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.options.kinds = c.kinds;
        r.options.zones = c.zones;
        // Five updates would be enough to start an event, so an empty answer each time together
        // with no track means that the detection was dropped on entry.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.update(i * 200, {c.detection}).empty()) << c.name;
        EXPECT_EQ(r.tracker.trackCount(), 0u) << c.name;
    }
    // Boxes the tracker accepts but cannot measure: an answer, never a crash.
    Recorder r;
    for (int i = 0; i < 8; ++i)
        r.update(i * 200, {person(nan, 0.3), person(-inf, 0.3, 0.8f, inf, inf), person(0.4, inf),
                           person(0.2, 0.2, 0.9f, 1e308, 1e308)});
    // finishAll is called on the tracker itself, so its changes are added by hand; without them
    // the ends could not balance the starts.
    for (auto& change : r.tracker.finishAll(at(5000))) r.all.push_back(change);
    EXPECT_EQ(r.count(SceneChange::Kind::started), r.count(SceneChange::Kind::ended));
}

TEST(EventTrackerTest, DetectionAndTrackLimits) {
    Recorder r;
    // Lowers the threshold to 0.4, so the 0.5 detections pass and only the limits can reduce their
    // number.
    r.options.sensitivity = 1;
    std::vector<SceneDetection> many;
    for (int i = 0; i < 10'000; ++i)
        many.push_back(person((i % 100) / 100.0, (i / 100) / 100.0, 0.5f, 0.005, 0.005));
    many[9'999].confidence = 0.99f;  // the most confident are kept whatever their position
    r.update(0, many);
    // One update takes at most 64 detections, so 10,000 candidates leave 64 tracks.
    EXPECT_EQ(r.tracker.trackCount(), 64u);
    // 200 detections per update at new places (0.01 apart, 0.005 wide: nothing matches).
    for (int k = 1; k < 6; ++k) {
        r.update(k * 200, std::vector<SceneDetection>(many.begin() + 200 * k, many.begin() + 200 * k + 200));
        // Each update could add 64 tracks, but the total stops at 128: it is reached at k = 1, and
        // for k = 2 the uncapped figure would be 192.
        EXPECT_EQ(r.tracker.trackCount(), std::min<std::size_t>(64u * (k + 1), 128u));
    }
    EXPECT_EQ(r.tracker.trackCount(), 128u);
}

TEST(EventTrackerTest, FinishAllEndsEveryOpenEvent) {
    Recorder r;
    for (int i = 0; i < 3; ++i) r.update(i * 200, {person(0.1, 0.3), person(0.6, 0.3), car(0.3, 0.7)});
    EXPECT_EQ(r.count(SceneChange::Kind::started), 3);
    const auto ended = r.tracker.finishAll(at(1000));
    ASSERT_EQ(ended.size(), 3u);
    // Equal confidences give no covers, so the first three recorded changes are the starts, and
    // the ends must come in the same order.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ended[i], SceneChange::ended(r.all[i].eventId(), at(1000)));
    EXPECT_FALSE(r.tracker.hasOpenEvents());
    EXPECT_EQ(r.tracker.trackCount(), 0u);
    // Finishing again has nothing left to end.
    EXPECT_TRUE(r.tracker.finishAll(at(2000)).empty());
}

TEST(EventTrackerTest, TimeGoingBackEndsNothingEarly) {
    Recorder r;
    for (int i = 0; i < 3; ++i) r.update(10'000 + i * 200, {person(0.4, 0.3)});
    ASSERT_TRUE(r.tracker.hasOpenEvents());
    // The clock jumps from 10,400 to 0. Elapsed time is then negative and must count as no time,
    // neither ending the event nor dropping the track.
    EXPECT_TRUE(r.update(0, {}).empty());
    EXPECT_TRUE(r.expire(0).empty());
    EXPECT_TRUE(r.tracker.hasOpenEvents());
    EXPECT_EQ(r.tracker.trackCount(), 1u);
}

// Long random sequences: every started gets exactly one ended, covers only in between,
// ids never reused, never more than 128 tracks.
TEST(EventTrackerTest, RandomSequencesKeepTheEventInvariants) {
    // Fixed seeds let a failing sequence be repeated with the same standard library; the seed also
    // decides the sensitivity.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        Recorder r;
        r.options.sensitivity = unit(random);
        std::map<UUID, bool> open;  // id -> still open
        std::set<UUID> seen;
        // The assertions in here leave only the lambda, so the loop below asks for a fatal failure
        // itself and stops there.
        const auto check = [&](const std::vector<SceneChange>& changes) {
            for (const auto& change : changes) {
                switch (change.kind()) {
                    case SceneChange::Kind::started:
                        // insert reports false for an id already present, which catches reuse even
                        // after the earlier event has ended.
                        ASSERT_TRUE(seen.insert(change.eventId()).second) << "id reused";
                        open[change.eventId()] = true;
                        break;
                    case SceneChange::Kind::cover:
                        // count comes first so that the lookup by operator[] does not insert an
                        // entry for an unknown id.
                        ASSERT_TRUE(open.count(change.eventId()) && open[change.eventId()]);
                        break;
                    case SceneChange::Kind::ended:
                        ASSERT_TRUE(open.count(change.eventId()) && open[change.eventId()]) << "ended twice";
                        open[change.eventId()] = false;
                        break;
                }
            }
        };
        // A few objects wandering, resting and vanishing, plus noise detections.
        struct Object {
            SceneKind kind;
            double x, y, vx, vy;
        };
        std::vector<Object> objects;
        std::int64_t t = 0;
        for (int step = 0; step < 3000; ++step) {
            if (objects.size() < 6 && unit(random) < 0.05)
                objects.push_back({allSceneKinds[random() % 3], unit(random), unit(random), 0, 0});
            std::vector<SceneDetection> detections;
            for (auto& o : objects) {
                // New speeds lie within 0.015 per update on each axis. Objects may drift out of
                // the 0 to 1 range, which the tracker has to cope with.
                if (unit(random) < 0.1)
                    o.vx = (unit(random) - 0.5) * 0.03, o.vy = (unit(random) - 0.5) * 0.03;
                // Stopping lets tracks come to rest, which the rules for long stays and departures
                // depend on.
                if (unit(random) < 0.05) o.vx = o.vy = 0;
                o.x += o.vx;
                o.y += o.vy;
                // One update in five misses the object, and confidences from 0.3 to 1 fall on both
                // sides of the threshold.
                if (unit(random) < 0.8)
                    detections.push_back(
                        {o.kind, {o.x, o.y, 0.1, 0.2}, static_cast<float>(0.3 + 0.7 * unit(random))});
            }
            if (unit(random) < 0.02 && !objects.empty()) objects.erase(objects.begin());
            // Up to three one-off boxes per step, of any confidence and up to 0.3 in size, compete
            // with the real objects for tracks.
            for (int n = static_cast<int>(random() % 4); n > 0; --n)
                detections.push_back({allSceneKinds[random() % 3],
                                      {unit(random), unit(random), unit(random) * 0.3, unit(random) * 0.3},
                                      static_cast<float>(unit(random))});
            const double jump = unit(random);
            // About 1 % of steps go back 3 s and 2 % leap ahead 40 s, well past the five-second
            // limit for unseen objects; the rest advance 100 to 1000 ms.
            t += jump < 0.01   ? -3000
                 : jump < 0.03 ? 40'000
                               : static_cast<std::int64_t>(100 + unit(random) * 900);
            check(r.tracker.update(detections, at(t), r.options));
            // Runs at the same time as the update just made, so both ways of ending an event are
            // mixed in one sequence.
            if (step % 5 == 0) check(r.tracker.expire(at(t)));
            ASSERT_LE(r.tracker.trackCount(), 128u);
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Whatever is still open ends here, after which no id may be left marked open.
        check(r.tracker.finishAll(at(t)));
        for (const auto& [id, isOpen] : open) EXPECT_FALSE(isOpen);
        // Guards against a run that passes only because hardly any events were started.
        EXPECT_GT(seen.size(), 5u) << seed;
    }
}

}  // namespace
}  // namespace zt
