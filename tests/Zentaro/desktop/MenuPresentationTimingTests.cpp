/*
 * Checks which clicks count as menu bar clicks, and how the measured interval from a click to
 * drawn thumbnails begins and ends. A rig joins the timing object, a recording signposter and a
 * manual clock on one polled loop, so no test waits in real time. The tests drive the timing
 * through activation or click, presentation, refresh, drawing and dismissal, then compare the
 * recorded signposts as lines of text. The id that presented() returns ties later calls to that
 * presentation; calls carrying another id must change nothing.
 */
#include "Zentaro/desktop/MenuPresentationTiming.hpp"

#include <gtest/gtest.h>

#include "Zentaro/desktop/DesktopTestDoubles.hpp"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using Kind = RecordingSignposter::Kind;

// The strip ends at whichever comes first, the top of the usable area or the thickness plus four.
// With 25 rows above the usable area, row 24 counts and row 25 does not; with 40 rows, row 28
// still counts and row 29 does not, although both lie above the usable area.
TEST(MenuBarStripTest, OnlyClicksInTheStripAboveTheUsableArea) {
    const ScreenInfo menuBar{"A", QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
    const ScreenInfo tallStrip{"B", QRect(0, 0, 1440, 900), QRect(0, 40, 1440, 860)};
    const ScreenInfo noStrip{"C", QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 900)};
    const ScreenInfo right{"D", QRect(1440, 0, 1920, 1080), QRect(1440, 30, 1920, 1050)};
    struct Case {
        const char* label;
        const ScreenInfo& screen;
        QPoint point;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"two below the top", menuBar, {100, 2}, true},
        {"last row of the strip", menuBar, {100, 24}, true},
        {"inside the usable area", menuBar, {100, 25}, false},
        {"within thickness plus four", tallStrip, {100, 28}, true},
        {"beyond thickness plus four", tallStrip, {100, 29}, false},
        {"no strip at all", noStrip, {100, 0}, false},
        {"right edge is outside", menuBar, {1440, 2}, false},
        {"above the screen", menuBar, {100, -1}, false},
        {"second screen's strip", right, {2000, 3}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMenuBarClick(c.point, c.screen, MenuPresentationTiming::statusBarThickness), c.expected)
            << c.label;
    }
}

// The signposter and the timing share one clock, so a record's time and the expiry are measured
// alike. The timing is declared after the loop, clock and signposter because members are built in
// that order and it needs all three.
struct TimingRig {
    TestLoop loop;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<RecordingSignposter> posts = std::make_shared<RecordingSignposter>(clock);
    MenuPresentationTiming timing{posts, loop.io.get_executor(), clock};
    UUID a = UUID::random(), b = UUID::random(), c = UUID::random();

    // Polling first lets work already queued run at the old time, so that a wait begins before the
    // clock moves; polling again runs what the step made due.
    void advance(std::chrono::milliseconds d) {
        loop.poll();
        clock->advance(d);
        loop.poll();
    }
    // "begin menu.open", "event menu.cache.empty", "end menu.open cache_hit=true", ...
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& r : posts->records()) {
            std::string line = r.kind == Kind::begin ? "begin " : r.kind == Kind::end ? "end " : "event ";
            line += r.name;
            if (!r.message.empty()) line += " " + r.message;
            out.push_back(line);
        }
        return out;
    }
};

using Trace = std::vector<std::string>;

TEST(MenuPresentationTimingTest, EachIntervalEndsOneOfFourWays) {
    {
        SCOPED_TRACE("the cached thumbnails are drawn");
        TimingRig rig;
        rig.timing.beginAtActivation();
        const UUID p = rig.timing.presented({rig.a, rig.b});
        EXPECT_TRUE(rig.timing.cacheHit());
        rig.timing.thumbnailDrawn(rig.a, p);
        rig.timing.thumbnailDrawn(rig.c, p);  // not expected
        rig.timing.thumbnailDrawn(rig.a, p);  // again
        EXPECT_TRUE(rig.timing.intervalOpen());
        rig.timing.thumbnailDrawn(rig.b, UUID::random());  // another presentation's
        // Completes the expected set {a, b}. The interval ends here, with one drawn event for the
        // whole set and not one for each thumbnail.
        rig.timing.thumbnailDrawn(rig.b, p);
        EXPECT_FALSE(rig.timing.intervalOpen());
        rig.advance(10s);  // the expiry was cancelled
        EXPECT_EQ(rig.trace(), (Trace{"begin menu.open", "event menu.thumbnails.drawn cache_hit=true",
                                      "end menu.open cache_hit=true"}));
    }
    {
        SCOPED_TRACE("the panel is dismissed");
        TimingRig rig;
        rig.timing.beginAtActivation();
        const UUID p = rig.timing.presented({rig.a});
        rig.timing.dismissed(UUID::random());  // not the current presentation: nothing
        EXPECT_TRUE(rig.timing.intervalOpen());
        rig.timing.dismissed(p);
        rig.timing.thumbnailDrawn(rig.a, p);  // too late
        rig.advance(10s);
        EXPECT_EQ(rig.trace(), (Trace{"begin menu.open", "event menu.open.dismissed", "end menu.open"}));
    }
    {
        SCOPED_TRACE("five seconds pass");
        TimingRig rig;
        rig.timing.beginAtActivation();
        // At 4999 ms the interval is still open and the next millisecond, at 5000, ends it. No
        // panel was presented, so the expiry counts from the activation.
        rig.advance(4999ms);
        EXPECT_TRUE(rig.timing.intervalOpen());
        rig.advance(1ms);
        EXPECT_FALSE(rig.timing.intervalOpen());
        EXPECT_EQ(rig.trace(), (Trace{"begin menu.open", "event menu.open.noThumbnails", "end menu.open"}));
    }
    {
        SCOPED_TRACE("another click");
        TimingRig rig;
        rig.timing.beginAtActivation();
        rig.advance(1s);
        rig.timing.beginIfMenuBarClick({10, 2}, {screenAt("A", 0)});
        rig.advance(4500ms);  // 5.5 s after the first click: its expiry is gone
        EXPECT_TRUE(rig.timing.intervalOpen());
        rig.advance(500ms);
        // The second click ends the first interval with no event and no message before it begins
        // its own.
        EXPECT_EQ(rig.trace(), (Trace{"begin menu.open", "end menu.open", "begin menu.open",
                                      "event menu.open.noThumbnails", "end menu.open"}));
        const auto records = rig.posts->records();
        // Records 0 and 1 are the first interval's begin and end; 2 and 4 are the second's, with
        // the event at 3 between them.
        EXPECT_EQ(records[1].interval, records[0].interval);
        EXPECT_EQ(records[4].interval, records[2].interval);
        EXPECT_EQ(records[4].at - records[2].at, 5s);
    }
}

TEST(MenuPresentationTimingTest, AnOpeningWithoutCacheWaitsForTheFirstRefreshThatBringsImages) {
    TimingRig rig;
    rig.timing.beginAtActivation();
    const UUID p = rig.timing.presented({});
    EXPECT_FALSE(rig.timing.cacheHit());
    rig.timing.imagesRefreshed({}, p);  // nothing yet: the next refresh may still set it
    rig.timing.imagesRefreshed({rig.a}, UUID::random());
    rig.timing.imagesRefreshed({rig.a, rig.b}, p);
    rig.timing.imagesRefreshed({rig.c}, p);  // already waiting: ignored
    // The awaited set was fixed as {a, b} by the first refresh that brought images, so c does not
    // count and both a and b are still needed.
    rig.timing.thumbnailDrawn(rig.c, p);
    rig.timing.thumbnailDrawn(rig.a, p);
    EXPECT_TRUE(rig.timing.intervalOpen());
    rig.timing.thumbnailDrawn(rig.b, p);
    EXPECT_EQ(rig.trace(),
              (Trace{"begin menu.open", "event menu.cache.empty",
                     "event menu.thumbnails.drawn cache_hit=false", "end menu.open cache_hit=false"}));
}

TEST(MenuPresentationTimingTest, APresentationWithoutAClickOpensNoInterval) {
    TimingRig rig;
    const UUID p = rig.timing.presented({});
    rig.timing.imagesRefreshed({rig.a}, p);
    rig.timing.thumbnailDrawn(rig.a, p);
    rig.timing.dismissed(p);
    // The empty cache is reported even with no interval open; the refresh, the drawing and the
    // dismissal leave no record.
    EXPECT_EQ(rig.trace(), Trace{"event menu.cache.empty"});

    // A click while the panel is open (to close it) opens an interval its dismissal ends.
    const UUID q = rig.timing.presented({rig.a});
    rig.timing.beginIfMenuBarClick({10, 2}, {screenAt("A", 0)});
    rig.timing.dismissed(q);
    EXPECT_EQ(rig.trace(), (Trace{"event menu.cache.empty", "begin menu.open", "event menu.open.dismissed",
                                  "end menu.open"}));
}

TEST(MenuPresentationTimingTest, StateMovesTheSameWithSignpostsOff) {
    TimingRig rig;
    rig.posts->setEnabled(false);
    rig.timing.beginAtActivation();
    EXPECT_TRUE(rig.timing.intervalOpen());
    const UUID p = rig.timing.presented({rig.a});
    rig.timing.thumbnailDrawn(rig.a, p);
    EXPECT_FALSE(rig.timing.intervalOpen());
    // A second round covers the other ending, the expiry, which must also close the interval while
    // nothing is recorded.
    rig.timing.beginAtActivation();
    rig.advance(5s);
    EXPECT_FALSE(rig.timing.intervalOpen());
    EXPECT_TRUE(rig.posts->records().empty());
}

}  // namespace
}  // namespace zt::test
