// Segment rows: begin, finish with protection, timeline, truncation, retention and totals.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "StoreTestSupport.hpp"
#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/IndexDate.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::at;
using TimePoint = std::chrono::system_clock::time_point;

// GoogleTest builds a new fixture object for each test, so each one gets its own database,
// directory and random ids, and a row left behind by one test cannot change the totals or row
// counts of another.
class SegmentQueriesTest : public ::testing::Test {
  protected:
    void SetUp() override { index = RecordingIndex::create(dir / "Recordings.sqlite"); }

    // Null cam or loc means the fixture's own camera or location, so a test names only what
    // differs. The method can be const although it writes, because constness of the shared_ptr
    // member does not extend to the index it points to.
    void finish(const std::string& path, const std::string& start, const std::string& end,
                std::int64_t bytes = 100, bool complete = true, const UUID* cam = nullptr,
                const UUID* loc = nullptr) const {
        index->finishSegment(loc ? *loc : location, cam ? *cam : camera, path, at(start), at(end), bytes,
                             complete);
    }
    std::vector<std::string> paths(const std::vector<IndexedSegment>& segments) const {
        std::vector<std::string> result;
        for (const auto& s : segments) result.push_back(s.path);
        return result;
    }
    // Looks among the finished rows first, protected ones included, then among the open ones,
    // because retentionCandidates leaves open rows out. Each call reads the database again, so it
    // shows the current state. It searches the fixture's location only, and a path that is not
    // found throws, which fails the test instead of comparing a default row.
    IndexedSegment row(const std::string& path) const {
        for (const auto& s : index->retentionCandidates(location, true, std::nullopt, 1000, 0)) {
            if (s.path == path) return s;
        }
        for (const auto& s : index->openSegments(location)) {
            if (s.path == path) return s;
        }
        throw std::runtime_error("no row " + path);
    }

    // Declared before index and therefore destroyed after it: the fixture lets go of the database
    // before the directory object holding its file goes away.
    test::TemporaryDirectory dir;
    std::shared_ptr<RecordingIndex> index;
    const UUID location = UUID::random();
    const UUID otherLocation = UUID::random();
    const UUID camera = UUID::random();
    const UUID otherCamera = UUID::random();
};

TEST_F(SegmentQueriesTest, BeginTwiceKeepsTheFirstRowAndFinishUpdatesOnlyEndBytesAndComplete) {
    index->beginSegment(location, camera, "a.mp4", at("2026-01-01 00:00:00.000"));
    // The same location and path name the same row, so neither the other camera nor the later
    // start of this second call may show up in it.
    index->beginSegment(location, otherCamera, "a.mp4", at("2026-01-01 00:05:00.000"));
    EXPECT_EQ(index->openSegments(location),
              (std::vector<IndexedSegment>{{"a.mp4", camera.toString(), at("2026-01-01 00:00:00.000"),
                                            std::nullopt, 0, false, false}}));
    // The finish names another camera and start; the row keeps its own.
    index->finishSegment(location, otherCamera, "a.mp4", at("2026-01-01 00:09:00.000"),
                         at("2026-01-01 00:01:00.000"), 4096, true);
    EXPECT_EQ(row("a.mp4"), (IndexedSegment{"a.mp4", camera.toString(), at("2026-01-01 00:00:00.000"),
                                            at("2026-01-01 00:01:00.000"), 4096, true, false}));
    // Finishing again (recovery) overwrites end, bytes and complete.
    index->finishSegment(location, camera, "a.mp4", at("2026-01-01 00:00:00.000"),
                         at("2026-01-01 00:00:40.000"), 10, false);
    EXPECT_EQ(row("a.mp4").bytes, 10);
    EXPECT_FALSE(row("a.mp4").complete);
    // The last finish passed complete = false, yet the row is not open again. What makes a row
    // open is its missing end, not the complete flag.
    EXPECT_TRUE(index->openSegments(location).empty());
}

TEST_F(SegmentQueriesTest, FinishWithoutBeginCreatesAFinishedUnprotectedRow) {
    // A file whose begin was never recorded still has to be known to the timeline, retention and
    // totals, so here the finish takes camera and start from its own arguments instead of ignoring
    // them.
    finish("lost-begin.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000", 77);
    EXPECT_EQ(row("lost-begin.mp4"),
              (IndexedSegment{"lost-begin.mp4", camera.toString(), at("2026-01-01 00:00:00.000"),
                              at("2026-01-01 00:01:00.000"), 77, true, false}));
}

TEST_F(SegmentQueriesTest, FinishProtectsTheFileOnlyWhenAnEventWindowOfItsCameraOverlapsIt) {
    // The file spans 10:00:00 … 10:01:00.
    struct Case {
        const char* name;
        const char* started;
        const char* finished;  // empty: still open
        bool sameCamera;
        bool expected;
    };
    // The window runs from started - 5 s to finished + 5 s, or has no end while the event is open,
    // and both comparisons are strict. An open event started at 10:00:30 has a window from
    // 10:00:25, before the file's end at 10:01:00, so it protects; one started at 10:05:00 has a
    // window from 10:04:55 and does not.
    const Case cases[] = {
        // Protection until 10:00:01 (finished + 5 s) overlaps the file's start.
        {"finished 4 s before the start", "2026-01-01 09:59:00.000", "2026-01-01 09:59:56.000", true, true},
        {"protection ends exactly at the start", "2026-01-01 09:59:00.000", "2026-01-01 09:59:55.000", true,
         false},
        // Protection from 10:01:00 (started - 5 s) begins exactly at the file's end.
        {"protection begins exactly at the end", "2026-01-01 10:01:05.000", "2026-01-01 10:02:00.000", true,
         false},
        {"open, window began before the end", "2026-01-01 10:00:30.000", "", true, true},
        {"open, window begins after the end", "2026-01-01 10:05:00.000", "", true, false},
        {"other camera overlapping", "2026-01-01 10:00:30.000", "", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs an index of its own. With a shared one, the events of earlier cases
        // could protect this file, and the check for exactly one row would fail from the second
        // case on.
        auto fresh = RecordingIndex::create(std::nullopt);
        const UUID eventID = UUID::random();
        // The event goes in before the file is finished, so it is finishSegment that has to find
        // the window and set the flag. The opposite order, where a new event marks a file already
        // finished, is exercised by the retention test.
        fresh->insertSceneEvent(test::sceneEvent(
            eventID.toString(), (c.sameCamera ? camera : otherCamera).toString(), "person", at(c.started)));
        if (*c.finished) fresh->finishEvent(eventID, at(c.finished));
        const std::string path = "case" + std::to_string(n++) + ".mp4";
        fresh->finishSegment(location, camera, path, at("2026-01-01 10:00:00.000"),
                             at("2026-01-01 10:01:00.000"), 1, true);
        const auto rows = fresh->retentionCandidates(location, true, std::nullopt, 10, 0);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].eventProtected, c.expected) << c.name;
    }
}

TEST_F(SegmentQueriesTest, TimelineListsFinishedOverlappingFilesOfOneCameraInStartThenPathOrder) {
    // Starts inside the queried hour but has no end, so the timeline must leave it out.
    index->beginSegment(location, camera, "open.mp4", at("2026-01-01 10:30:00.000"));
    // b.mp4 is stored before a.mp4 with the same start, so the expected order can come from the
    // path alone and not from the order of insertion.
    finish("b.mp4", "2026-01-01 10:10:00.000", "2026-01-01 10:11:00.000");
    finish("a.mp4", "2026-01-01 10:10:00.000", "2026-01-01 10:11:00.000");
    // Ends 1 ms after the queried range begins and is listed. The next file ends exactly at that
    // moment and is not, because the end must be later than from.
    finish("early.mp4", "2026-01-01 09:59:00.000", "2026-01-01 10:00:00.001");
    finish("ends-at-from.mp4", "2026-01-01 09:58:00.000", "2026-01-01 10:00:00.000");
    finish("starts-at-to.mp4", "2026-01-01 11:00:00.000", "2026-01-01 11:01:00.000");
    // Starts 1 ms before the range ends and is listed, while starts-at-to.mp4 begins exactly there
    // and is not. Together with the lower edge this gives the rule end > from and start < to.
    finish("last.mp4", "2026-01-01 10:59:59.999", "2026-01-01 11:00:59.000");
    finish("other-camera.mp4", "2026-01-01 10:20:00.000", "2026-01-01 10:21:00.000", 1, true, &otherCamera);
    finish("other-location.mp4", "2026-01-01 10:20:00.000", "2026-01-01 10:21:00.000", 1, true, nullptr,
           &otherLocation);
    const auto result =
        index->segments(location, camera, at("2026-01-01 10:00:00.000"), at("2026-01-01 11:00:00.000"));
    EXPECT_EQ(paths(result), (std::vector<std::string>{"early.mp4", "a.mp4", "b.mp4", "last.mp4"}));
}

TEST_F(SegmentQueriesTest, MarkTruncatedChangesOnlyRowsThatStillHoldWhatWasRead) {
    finish("changed.mp4", "2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000", 1000);
    finish("equal.mp4", "2026-01-01 10:01:00.000", "2026-01-01 10:02:00.000", 1000);
    finish("negative.mp4", "2026-01-01 10:02:00.000", "2026-01-01 10:03:00.000", 1000);
    finish("moved-on.mp4", "2026-01-01 10:03:00.000", "2026-01-01 10:04:00.000", 1000);
    index->beginSegment(location, camera, "open.mp4", at("2026-01-01 10:05:00.000"));
    // The rows come back oldest first, so read[0] to read[3] are the four finished files in the
    // order above. The open file is not among them and is fetched separately below.
    const auto read = index->retentionCandidates(location, true, std::nullopt, 100, 0);
    // An ASSERT and not an EXPECT, since the indexing below would run past the vector if a row
    // were absent.
    ASSERT_EQ(read.size(), 4u);
    // Another finish lands on moved-on.mp4 after it was read.
    finish("moved-on.mp4", "2026-01-01 10:03:00.000", "2026-01-01 10:04:30.000", 2000);
    auto open = index->openSegments(location).at(0);
    // One pair for each outcome: 600 against a stored 1000 is applied; 1000 against 1000 changes
    // nothing and keeps complete; -1 is no usable size and is ignored; 10 for moved-on.mp4 is
    // ignored because the row now has 2000 bytes and a later end than the copy in read; 5 for the
    // open row is ignored because it is not finished.
    std::vector<std::pair<IndexedSegment, std::int64_t>> measured{
        {read[0], 600}, {read[1], 1000}, {read[2], -1}, {read[3], 10}, {open, 5}};
    index->markTruncated(location, measured);
    EXPECT_EQ(row("changed.mp4").bytes, 600);
    EXPECT_FALSE(row("changed.mp4").complete);
    EXPECT_TRUE(row("equal.mp4").complete);
    EXPECT_EQ(row("negative.mp4").bytes, 1000);
    EXPECT_EQ(row("moved-on.mp4").bytes, 2000);
    EXPECT_TRUE(row("moved-on.mp4").complete);
    EXPECT_EQ(row("open.mp4").bytes, 0);
    index->markTruncated(location, {});  // nothing at all
}

TEST_F(SegmentQueriesTest, MarkTruncatedTakesBackEveryCorrectionOfTheCallWhenOneFails) {
    finish("a.mp4", "2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000", 1000);
    finish("b.mp4", "2026-01-01 10:01:00.000", "2026-01-01 10:02:00.000", 1000);
    const auto read = index->retentionCandidates(location, true, std::nullopt, 10, 0);
    ASSERT_EQ(read.size(), 2u);
    // The second correction fails after the first has run.
    index->database().write([](Connection& c) {
        // RAISE(ABORT) undoes just the statement that hit it, so the correction of a.mp4 would
        // survive by itself. It can disappear only if the whole call runs in one transaction that
        // is rolled back. The WHEN clause lets a.mp4 through, which makes the failure come second.
        c.execute(
            "CREATE TRIGGER refuseB BEFORE UPDATE OF bytes ON recordingSegment WHEN NEW.path = 'b.mp4'\n"
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    EXPECT_THROW(index->markTruncated(location, {{read[0], 600}, {read[1], 600}}), DatabaseError);
    EXPECT_EQ(row("a.mp4").bytes, 1000);
    EXPECT_TRUE(row("a.mp4").complete);
    // The prepared statement is left clean: the next call works.
    index->database().write([](Connection& c) { c.execute("DROP TRIGGER refuseB"); });
    // The copies in read can be used again because the rollback put both rows back to the 1000
    // bytes they record. Had a.mp4 kept its 600, its pair would no longer match the row.
    index->markTruncated(location, {{read[0], 600}, {read[1], 700}});
    EXPECT_EQ(row("a.mp4").bytes, 600);
    EXPECT_EQ(row("b.mp4").bytes, 700);
}

TEST_F(SegmentQueriesTest, RetentionCandidatesOrderFilterAndPage) {
    finish("new.mp4", "2026-01-03 00:00:00.000", "2026-01-03 00:01:00.000");
    finish("old-b.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000");
    finish("old-a.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000");
    finish("middle.mp4", "2026-01-02 00:00:00.000", "2026-01-02 00:01:00.000");
    finish("protected-oldest.mp4", "2025-12-01 00:00:00.000", "2025-12-01 00:01:00.000");
    // Inserted after the files are finished, so the insert itself has to mark the file that spans
    // 00:00:30. The event stays open, yet the later files already stored remain unprotected. Keep
    // this order: finishing a 2026 file of this camera after this line would find the open window
    // and protect that file too.
    index->insertSceneEvent(
        test::sceneEvent(UUID::random().toString(), camera.toString(), "pet", at("2025-12-01 00:00:30.000")));
    index->beginSegment(location, camera, "open.mp4", at("2026-01-04 00:00:00.000"));
    // Older than every other file but in another location, so a query that forgot the location
    // would put it first in the lists below.
    finish("elsewhere.mp4", "2020-01-01 00:00:00.000", "2020-01-01 00:01:00.000", 5, true, nullptr,
           &otherLocation);

    struct Case {
        const char* name;
        bool includeProtected;
        std::optional<TimePoint> cutoff;
        std::int64_t limit, offset;
        std::vector<std::string> expected;
    };
    // Unprotected rows come first, oldest first with ties broken by path, then the protected ones.
    // The cutoff is compared with the end: middle.mp4 ends exactly at 2026-01-02 00:01:00 and is
    // left out by that cutoff. Paging applies after filtering: with new.mp4 cut off, three
    // unprotected rows remain, and limit 2 with offset 2 leaves just middle.mp4.
    const Case cases[] = {
        {"unprotected, no cutoff",
         false,
         std::nullopt,
         100,
         0,
         {"old-a.mp4", "old-b.mp4", "middle.mp4", "new.mp4"}},
        {"protected last regardless of age",
         true,
         std::nullopt,
         100,
         0,
         {"old-a.mp4", "old-b.mp4", "middle.mp4", "new.mp4", "protected-oldest.mp4"}},
        {"cutoff is strict", false, at("2026-01-02 00:01:00.000"), 100, 0, {"old-a.mp4", "old-b.mp4"}},
        {"cutoff with protected rows",
         true,
         at("2026-01-02 00:01:00.000"),
         100,
         0,
         {"old-a.mp4", "old-b.mp4", "protected-oldest.mp4"}},
        {"cutoff, page two", false, at("2026-01-03 00:01:00.000"), 2, 2, {"middle.mp4"}},
        {"cutoff with protected rows, page two",
         true,
         at("2026-01-03 00:01:00.000"),
         2,
         2,
         {"middle.mp4", "protected-oldest.mp4"}},
        {"unprotected, page two", false, std::nullopt, 3, 3, {"new.mp4"}},
        {"cutoff before every row", true, at("2025-01-01 00:00:00.000"), 100, 0, {}},
        {"page two", true, std::nullopt, 2, 2, {"middle.mp4", "new.mp4"}},
        {"past the end", true, std::nullopt, 2, 10, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            paths(index->retentionCandidates(location, c.includeProtected, c.cutoff, c.limit, c.offset)),
            c.expected)
            << c.name;
    }
}

TEST_F(SegmentQueriesTest, TotalBytesCountsEveryRowOfTheLocationAndDeleteRemovesOnlyTheRow) {
    // A location with no rows at all has a total of zero and is not an error.
    EXPECT_EQ(index->totalBytes(location), 0);
    // Too large for 32 bits, so a narrowing anywhere between the argument and the returned total
    // would show in the sum.
    finish("a.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000", 1'000'000'000'000);
    finish("b.mp4", "2026-01-01 00:01:00.000", "2026-01-01 00:02:00.000", 5);
    // An open row holds zero bytes until it is finished, so it adds nothing to the total.
    index->beginSegment(location, camera, "open.mp4", at("2026-01-01 00:02:00.000"));
    finish("x.mp4", "2026-01-01 00:01:00.000", "2026-01-01 00:02:00.000", 7, true, nullptr, &otherLocation);
    EXPECT_EQ(index->totalBytes(location), 1'000'000'000'005);
    index->deleteSegment(location, "a.mp4");
    index->deleteSegment(location, "a.mp4");  // gone already: not a failure
    index->deleteSegment(location, "x.mp4");  // another location's path
    EXPECT_EQ(index->totalBytes(location), 5);
    // Deleting x.mp4 under the first location must not reach the row of that name here: a row is
    // found by location and path together.
    EXPECT_EQ(index->totalBytes(otherLocation), 7);
}

// The stored total against the sum of the rows themselves, after every kind of change a
// segment row can go through, by the index and by other writers of the file.
TEST_F(SegmentQueriesTest, TotalBytesStaysTheSumOfTheRowsThroughEveryChange) {
    // Adds up the rows directly, first for location and then for otherLocation, without using the
    // stored total. SUM over no rows is NULL, so COALESCE turns an empty location into 0 and keeps
    // the dereferenced result valid.
    const auto sums = [&] {
        return index->database().read([&](Connection& c) {
            std::vector<std::int64_t> result;
            for (const UUID* l : {&location, &otherLocation}) {
                result.push_back(
                    *c.fetchInt64("SELECT COALESCE(SUM(bytes), 0) FROM recordingSegment WHERE location = ?",
                                  {l->toString()}));
            }
            return result;
        });
    };
    // Changes rows with plain SQL and bypasses the index's methods. A total maintained only inside
    // those methods would miss these writes.
    const auto raw = [&](const std::string& sql, SQLArguments arguments = {}) {
        index->database().write([&](Connection& c) { c.execute(sql, arguments); });
    };
    const std::string here = location.toString(), there = otherLocation.toString();
    struct Step {
        const char* name;
        std::function<void()> run;
        std::int64_t expectedHere;  // keeps the sums themselves honest
    };
    // The steps share one database and build on each other, so each expected number depends on all
    // the steps before it. Inserting, removing or reordering a step means recalculating those that
    // follow.
    const Step steps[] = {
        {"begin", [&] { index->beginSegment(location, camera, "a.mp4", at("2026-01-01 00:00:00.000")); }, 0},
        {"finish", [&] { finish("a.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000", 500); }, 500},
        {"begin of a finished row changes nothing",
         [&] { index->beginSegment(location, camera, "a.mp4", at("2026-01-01 00:05:00.000")); }, 500},
        {"finish again with another size",
         [&] { finish("a.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:00:50.000", 300); }, 300},
        {"finish without begin",
         [&] { finish("b.mp4", "2026-01-01 00:01:00.000", "2026-01-01 00:02:00.000", 40); }, 340},
        {"other location",
         [&] {
             finish("b.mp4", "2026-01-01 00:01:00.000", "2026-01-01 00:02:00.000", 7, true, nullptr,
                    &otherLocation);
         },
         340},
        {"truncated",
         [&] {
             // At this point the location holds a.mp4 with 300 bytes and b.mp4 with 40. Each is
             // measured 10 bytes shorter, which gives 290 + 30 = 320.
             const auto read = index->retentionCandidates(location, true, std::nullopt, 10, 0);
             std::vector<std::pair<IndexedSegment, std::int64_t>> measured;
             for (const auto& s : read) measured.emplace_back(s, s.bytes - 10);
             index->markTruncated(location, measured);
         },
         320},
        {"a protection update leaves bytes alone",
         [&] {
             index->insertSceneEvent(test::sceneEvent(UUID::random().toString(), camera.toString(), "pet",
                                                      at("2026-01-01 00:00:30.000")));
         },
         320},
        {"negative size",
         [&] { finish("neg.mp4", "2026-01-01 00:03:00.000", "2026-01-01 00:04:00.000", -20); }, 300},
        {"huge size",
         [&] {
             finish("huge.mp4", "2026-01-01 00:04:00.000", "2026-01-01 00:05:00.000", 4'000'000'000'000'000);
         },
         4'000'000'000'000'300},
        {"delete", [&] { index->deleteSegment(location, "huge.mp4"); }, 300},
        {"delete of a missing row", [&] { index->deleteSegment(location, "huge.mp4"); }, 300},
        {"row moved to the other location",
         [&] {
             // neg.mp4 holds -20 bytes, so its departure raises this location from 300 to 320 and
             // lowers the other one from 7 to -13.
             raw("UPDATE recordingSegment SET location = ? WHERE location = ? AND path = 'neg.mp4'",
                 {there, here});
         },
         320},
        {"size and location changed at once",
         [&] {
             // Takes the other location's b.mp4 with its 7 bytes and brings it here with 1000, so
             // the old size must leave one total and the new size enter the other: 320 + 1000 =
             // 1320 here, -13 - 7 = -20 there. The path changes as well because this location
             // already has a b.mp4.
             raw("UPDATE recordingSegment SET location = ?, path = 'b2.mp4', bytes = 1000"
                 " WHERE location = ? AND path = 'b.mp4'",
                 {here, there});
         },
         1320},
        {"insert or replace of an existing row",
         [&] {
             // The replaced a.mp4 held 290 bytes, so 1320 - 290 + 60 = 1090. The old row vanishes
             // without a DELETE statement, and SQLite runs delete triggers for such a row only
             // when recursive_triggers is on, so a total that relies on them depends on that
             // setting.
             raw("INSERT OR REPLACE INTO recordingSegment (location, camera, path, start, end, bytes)"
                 " VALUES (?, ?, 'a.mp4', '2026-01-01 00:00:00.000', '2026-01-01 00:01:00.000', 60)",
                 {here, camera.toString()});
         },
         1090},
        {"rolled back write",
         [&] {
             // Both statements succeed before the exception leaves the callback. The write must
             // then undo the rows and the total together, and pass the exception on with its type
             // unchanged.
             EXPECT_THROW(index->database().write([&](Connection& c) {
                 c.execute("DELETE FROM recordingSegment WHERE location = ?", {here});
                 c.execute(
                     "INSERT INTO recordingSegment (location, camera, path, start, bytes)"
                     " VALUES (?, 'C', 'x.mp4', '2026-01-01 00:00:00.000', 5)",
                     {here});
                 throw std::runtime_error("abandoned");
             }),
                          std::runtime_error);
         },
         1090},
        {"a statement failing halfway",
         [&] {
             // The second row breaks the key: the first row's insert is undone with the statement.
             EXPECT_THROW(raw("INSERT INTO recordingSegment (location, camera, path, start, bytes)"
                              " VALUES (?, 'C', 'y.mp4', '2026-01-01 00:00:00.000', 5),"
                              " (?, 'C', 'a.mp4', '2026-01-01 00:00:00.000', 5)",
                              {here, here}),
                          DatabaseError);
         },
         1090},
        {"every row of a location deleted at once",
         [&] { raw("DELETE FROM recordingSegment WHERE location = ?", {here}); }, 0},
    };
    // Each step is checked twice: the real sum against the number worked out by hand, and the
    // stored total against the real sum. The first check catches a step that did not do what it
    // claims, which the second alone would let pass.
    for (const auto& step : steps) {
        step.run();
        const auto expected = sums();
        EXPECT_EQ(expected[0], step.expectedHere) << step.name;
        EXPECT_EQ(index->totalBytes(location), expected[0]) << step.name;
        EXPECT_EQ(index->totalBytes(otherLocation), expected[1]) << step.name;
    }
}

TEST_F(SegmentQueriesTest, PathsAndTextsThatLookLikeSQLAreJustValues) {
    const std::string hostile[] = {
        "x'); DELETE FROM recordingSegment; --",
        "a' OR '1'='1",
        std::string("nul\0byte.mp4", 12),
        "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA/\"quoted\"/%_*.mp4",
        std::string(100'000, 'p'),
    };
    for (const auto& path : hostile) finish(path, "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000", 1);
    finish("plain.mp4", "2026-01-01 00:00:00.000", "2026-01-01 00:01:00.000", 1);
    const auto all =
        index->segments(location, camera, at("2025-01-01 00:00:00.000"), at("2027-01-01 00:00:00.000"));
    // Five odd paths and plain.mp4. A path that ended its string early and ran as SQL, or two
    // paths that collapsed into one, would change this count.
    ASSERT_EQ(all.size(), std::size(hostile) + 1);
    const auto stored = paths(all);
    // Each path must come back byte for byte and then serve to delete its own row. That plain.mp4
    // alone is left afterwards shows that no delete matched more than its own row, not even the
    // path with the LIKE wildcards % and _.
    for (const auto& path : hostile) {
        EXPECT_NE(std::find(stored.begin(), stored.end(), path), stored.end());
        index->deleteSegment(location, path);
    }
    EXPECT_EQ(paths(index->retentionCandidates(location, true, std::nullopt, 10, 0)),
              (std::vector<std::string>{"plain.mp4"}));
}

TEST_F(SegmentQueriesTest, DatesAtTheClockLimitsAreStoredAndCompared) {
    const TimePoint earliest = TimePoint::min();
    const TimePoint latest = TimePoint::max();
    // Uses the first and last moments the clock type can represent, so any step that subtracts
    // from the start or adds to the end overflows here first.
    index->finishSegment(location, camera, "ancient.mp4", earliest, earliest + 60s, 1, true);
    index->finishSegment(location, camera, "far-future.mp4", latest - 60s, latest, 1, true);
    // The range begins at the smallest time_point, so a lower bound derived by going further back
    // from it has no representable value. The query must still return both rows, in the right
    // order.
    EXPECT_EQ(paths(index->segments(location, camera, earliest, latest)),
              (std::vector<std::string>{"ancient.mp4", "far-future.mp4"}));
    // A cutoff in the present separates the two: dates at the limits must still sort before and
    // after ordinary ones.
    EXPECT_EQ(paths(index->retentionCandidates(location, false, at("2026-01-01 00:00:00.000"), 10, 0)),
              (std::vector<std::string>{"ancient.mp4"}));
    // An event at the very start of the clock cannot have a window 5 s earlier.
    EXPECT_THROW(index->insertSceneEvent(
                     test::sceneEvent(UUID::random().toString(), camera.toString(), "pet", earliest)),
                 DatabaseError);
}

TEST_F(SegmentQueriesTest, AFailedFinishLeavesTheRowAsItWas) {
    index->beginSegment(location, camera, "a.mp4", at("2026-01-01 00:00:00.000"));
    // Make the protection step fail: without its table the second statement cannot run.
    index->database().write(
        [](Connection& c) { c.execute("ALTER TABLE sceneEvent RENAME TO sceneEventAway"); });
    // The row's end and size are written before the protection step fails, so they must belong to
    // the same transaction to be undone with it.
    EXPECT_THROW(index->finishSegment(location, camera, "a.mp4", at("2026-01-01 00:00:00.000"),
                                      at("2026-01-01 00:01:00.000"), 500, true),
                 DatabaseError);
    index->database().write(
        [](Connection& c) { c.execute("ALTER TABLE sceneEventAway RENAME TO sceneEvent"); });
    // Still listed as open, so the end was undone as well as the bytes checked next.
    ASSERT_EQ(index->openSegments(location).size(), 1u);
    EXPECT_EQ(index->openSegments(location)[0].bytes, 0);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// The timeline reads short and long segments apart; it must return exactly the
// rows, in the order, of the plain overlap query.
TEST(SegmentTimelineTest, MatchesThePlainOverlapQueryForShortLongAndOddRows) {
    auto index = RecordingIndex::create(std::nullopt);
    const UUID location = UUID::random(), camera = UUID::random();
    const auto base = at("2026-05-01 00:00:00.000");
    std::uint64_t seed = 42;
    // A fixed seed makes each run use the same rows and ranges, so a failure can be repeated.
    // Unsigned overflow wraps by definition. The result is taken from the upper bits, because the
    // low bits of such a generator repeat after short periods. The bound must not be zero.
    const auto next = [&seed](std::uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % bound;
    };
    // Durations around the one-hour split, minute segments, multi-day ones, zero and negative spans.
    const std::chrono::milliseconds durations[] = {60s, 1h - 1ms, 1h,  1h + 1ms,   3h,
                                                   49h, 0ms,      -5s, 59min + 59s};
    int n = 0;
    // Nine durations with 25 files each give 225 finished rows, scattered over four days at
    // millisecond precision so that starts rarely fall on round times.
    for (const auto duration : durations) {
        for (int i = 0; i < 25; ++i) {
            const auto start =
                base + std::chrono::minutes(next(4 * 24 * 60)) + std::chrono::milliseconds(next(60'000));
            index->finishSegment(location, camera, "s" + std::to_string(n++) + ".mp4", start,
                                 start + duration, 1, true);
        }
    }
    // Open rows inside the same days. Their end is NULL, so the end > ? of the reference query is
    // never true for them, and the timeline has to leave them out as well.
    for (int i = 0; i < 10; ++i) {
        index->beginSegment(location, camera, "open" + std::to_string(i) + ".mp4",
                            base + std::chrono::minutes(next(4 * 24 * 60)));
    }
    // The reference: the overlap rule in a single query, ordered by start and path, with no split
    // by duration. It gives the timeline's answer without depending on how segments gets it.
    const auto plain = [&](std::chrono::system_clock::time_point from,
                           std::chrono::system_clock::time_point to) {
        return index->database().read([&](Connection& c) {
            return c.fetchAll<IndexedSegment>(
                "SELECT * FROM recordingSegment WHERE location = ? AND camera = ? AND end > ? AND start < ? "
                "ORDER BY start, path",
                {location.toString(), camera.toString(), IndexDate::format(from), IndexDate::format(to)});
        });
    };
    for (int i = 0; i < 300; ++i) {
        const auto from =
            base + std::chrono::minutes(next(5 * 24 * 60)) - 12h + std::chrono::milliseconds(next(60'000));
        // Every third range is shorter than 30 minutes, the others reach up to 48 hours. The draw
        // can be 0, which makes from and to equal; a file running across that moment still counts
        // as overlapping.
        const auto to = from + std::chrono::minutes(next(i % 3 == 0 ? 30 : 48 * 60));
        ASSERT_EQ(index->segments(location, camera, from, to), plain(from, to)) << IndexDate::format(from);
    }
    const auto earliest = std::chrono::system_clock::time_point::min();
    EXPECT_EQ(index->segments(location, camera, earliest, base + 100 * 24h),
              plain(earliest, base + 100 * 24h));
    // All 225 finished rows, those with zero and negative spans included, end after the earliest
    // time and start before the upper bound. The fixed count rules out that both queries agree
    // merely by losing the same rows.
    EXPECT_EQ(index->segments(location, camera, earliest, base + 100 * 24h).size(),
              std::size(durations) * 25);
}

// Rows on the edges of the two timeline parts: starting just before, at and after
// from - 2 h, ending just before, at and after from, and lasting about one hour.
TEST(SegmentTimelineTest, MatchesThePlainOverlapQueryOnTheEdgesOfItsParts) {
    auto index = RecordingIndex::create(std::nullopt);
    const UUID location = UUID::random(), camera = UUID::random();
    const auto from = at("2026-05-01 12:00:00.000"), to = from + 30min;
    const std::chrono::milliseconds nudges[] = {-1ms, 0ms, 1ms};
    int n = 0;
    for (const auto startNudge : nudges) {
        // Files of about two hours, with start and end shifted independently. Of the three ends,
        // only the one 1 ms after from overlaps the range, whichever the start.
        for (const auto endNudge : nudges) {
            const auto start = from - 2h + startNudge;
            index->finishSegment(location, camera, "edge" + std::to_string(n++) + ".mp4", start,
                                 from + endNudge, 1, true);
        }
        // Each file lasts 1 ms longer than length, so the real durations are exactly one hour, 1
        // ms over and 2 ms over. The end is from + startNudge + 1 ms: for a nudge of -1 ms it
        // falls exactly on from and the file is out, for 0 and 1 ms it is in.
        for (const std::chrono::milliseconds length : {1h - 1ms, std::chrono::milliseconds(1h), 1h + 1ms}) {
            const auto start = from - length + startNudge;
            index->finishSegment(location, camera, "hour" + std::to_string(n++) + ".mp4", start,
                                 start + length + 1ms, 1, true);
        }
        // The upper edge: of the three starts, only the one 1 ms before to lies inside the range.
        index->finishSegment(location, camera, "to" + std::to_string(n++) + ".mp4", to + startNudge, to + 1h,
                             1, true);
    }
    const auto plain = index->database().read([&](Connection& c) {
        return c.fetchAll<IndexedSegment>(
            "SELECT * FROM recordingSegment WHERE location = ? AND camera = ? AND end > ? AND start < ? "
            "ORDER BY start, path",
            {location.toString(), camera.toString(), IndexDate::format(from), IndexDate::format(to)});
    });
    EXPECT_EQ(index->segments(location, camera, from, to), plain);
    // Three edge files, one per start nudge, six hour files, from two nudges with three lengths
    // each, and one to file make 10.
    EXPECT_EQ(plain.size(), 10u);
}

// Finishing a segment checks its protection as two index ranges; the flag must be
// exactly that of the plain overlap rule, including at the window edges.
TEST(SegmentProtectionTest, MatchesThePlainOverlapRuleForOpenAndFinishedWindows) {
    auto index = RecordingIndex::create(std::nullopt);
    const UUID location = UUID::random();
    const UUID cameras[] = {UUID::random(), UUID::random()};
    const auto base = at("2026-05-01 00:00:00.000");
    std::uint64_t seed = 7;
    const auto next = [&seed](std::uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % bound;
    };
    // Window edges, so segments can be placed exactly on them.
    std::vector<std::chrono::system_clock::time_point> edges;
    for (int i = 0; i < 120; ++i) {
        const UUID id = UUID::random();
        // A few events are still open; they start late, or they would protect nearly everything.
        const bool open = i % 10 == 0;
        // Finished events start within the first six hours, open ones in the half hour after that.
        // An open window has no end, so one that began early would cover nearly all later segments
        // of its camera.
        const auto started = base + std::chrono::seconds(open ? 6 * 3600 + next(1800) : next(6 * 3600));
        index->insertSceneEvent(
            test::sceneEvent(id.toString(), cameras[next(2)].toString(), "person", started));
        edges.push_back(started - 5s);
        if (!open) {
            const auto finished = started + std::chrono::seconds(next(120));
            index->finishEvent(id, finished);
            edges.push_back(finished + 5s);
        }
    }
    // The reference as one overlap condition, with a missing protectUntil meaning a window without
    // end. EXISTS yields one row, 0 or 1, whatever it finds, so the result can be dereferenced.
    const auto plain = [&](const UUID& camera, std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end) {
        return index->database().read([&](Connection& c) {
            return *c.fetchInt64(
                "SELECT EXISTS (SELECT 1 FROM sceneEvent WHERE camera = ? AND protectFrom < ?\n"
                "              AND (protectUntil IS NULL OR protectUntil > ?))",
                {camera.toString(), IndexDate::format(end), IndexDate::format(start)});
        });
    };
    const std::chrono::milliseconds nudges[] = {-1ms, 0ms, 1ms};
    int protectedCount = 0;
    for (int i = 0; i < 600; ++i) {
        const UUID& camera = cameras[next(2)];
        const auto length = std::chrono::seconds(1 + next(120));
        // A window edge moved by -1, 0 or 1 ms. Segments touching the edge exactly must stay
        // unprotected, and with random times alone such contacts would hardly occur.
        const auto edge = edges[next(edges.size())] + nudges[next(3)];
        // Alternately start or end the segment on a window edge, or place it anywhere.
        const auto start = i % 3 == 0   ? edge
                           : i % 3 == 1 ? edge - length
                                        : base + std::chrono::seconds(next(7 * 3600)) - 30min;
        const std::string path = "p" + std::to_string(i) + ".mp4";
        const bool expected = plain(camera, start, start + length) != 0;
        index->finishSegment(location, camera, path, start, start + length, 1, true);
        // Reads the stored flag straight from the row, so the comparison does not depend on the
        // filtering or ordering of the retention queries.
        const auto rows = index->database().read([&](Connection& c) {
            return *c.fetchInt64(
                "SELECT eventProtected FROM recordingSegment WHERE location = ? AND path = ?",
                {location.toString(), path});
        });
        ASSERT_EQ(rows != 0, expected) << path << " " << IndexDate::format(start);
        protectedCount += expected;
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(protectedCount, 100);
    EXPECT_LT(protectedCount, 500);
}

// Gives fetchAll a type to decode into, keeping just the detail column of the query plan, the text
// that names the tables and indexes used.
struct PlanStep {
    std::string detail;
    static PlanStep decode(const Row& row) { return {row.text("detail")}; }
};

// EXPLAIN QUERY PLAN describes the statement without running it, so the UPDATE cases change
// nothing. Each step ends with a newline, which the searches for a full scan below rely on.
std::string plan(RecordingIndex& index, const std::string& sql, const SQLArguments& arguments) {
    const auto steps = index.database().read(
        [&](Connection& c) { return c.fetchAll<PlanStep>("EXPLAIN QUERY PLAN " + sql, arguments); });
    std::string text;
    for (const auto& step : steps) text += step.detail + "\n";
    return text;
}

// Every query is served by an index; none scans a whole table.
TEST(IndexQueryPlansTest, EachQueryUsesItsIndex) {
    auto index = RecordingIndex::create(std::nullopt);
    struct Case {
        std::string sql;
        // Must equal the number of question marks in the SQL, since this many dummy values are
        // bound to it.
        std::size_t placeholders;
        std::vector<std::string> expectedIndexes;
    };
    // Statements written out here are checked as they stand, so a change to the query the index
    // runs has to be repeated here; the retention queries are fetched from RecordingIndex and
    // follow by themselves. The expected texts are parts of plan lines, and the columns in
    // parentheses tell how far the index narrows the search. The unary plus in +protectFrom keeps
    // SQLite from using that column for an index search, leaving the one on protectUntil.
    const Case cases[] = {
        {"UPDATE recordingSegment SET eventProtected = 1 WHERE camera = ? AND end > ? AND start <= ?",
         3,
         {"recordingProtection"}},
        {std::string(RecordingIndex::retentionCandidatesSQL(false, false)),
         3,
         {"recordingRetentionOrder (location=? AND eventProtected=? AND end>?)"}},
        {std::string(RecordingIndex::retentionCandidatesSQL(false, true)),
         4,
         {"recordingRetentionOrder (location=? AND eventProtected=? AND end>? AND end<?)"}},
        {std::string(RecordingIndex::retentionCandidatesSQL(true, false)),
         3,
         {"recordingRetentionOrder (location=?)"}},
        {std::string(RecordingIndex::retentionCandidatesSQL(true, true)),
         4,
         {"recordingRetentionOrder (location=?)"}},
        {"SELECT COALESCE((SELECT bytes FROM recordingTotal WHERE location = ?), 0)",
         1,
         {"recordingTotal USING PRIMARY KEY (location=?)"}},
        {"SELECT * FROM recordingSegment WHERE location = ? AND end IS NULL ORDER BY start",
         1,
         {"recordingRetention"}},
        {"UPDATE recordingSegment SET eventProtected = 1 WHERE location = ? AND path = ?\n"
         "  AND (EXISTS (SELECT 1 FROM sceneEvent WHERE camera = ? AND protectUntil IS NULL AND +protectFrom "
         "< ?)\n"
         "    OR EXISTS (SELECT 1 FROM sceneEvent WHERE camera = ? AND protectUntil > ? AND +protectFrom < "
         "?))",
         7,
         {"sceneEventProtectionEnd (camera=? AND protectUntil=?)",
          "sceneEventProtectionEnd (camera=? AND protectUntil>?)"}},
        {"SELECT * FROM sceneEvent WHERE finished >= ? ORDER BY finished DESC, id DESC LIMIT ?",
         2,
         {"sceneEventSyncTimeline"}},
        {"SELECT * FROM sceneEvent WHERE finished >= ? AND finished <= ? AND (finished < ? OR (finished = ? "
         "AND id < ?))"
         " ORDER BY finished DESC, id DESC LIMIT ?",
         6,
         {"sceneEventSyncTimeline (finished>? AND finished<?)"}},
        {"SELECT id, camera, kind, started, finished, x, y, width, height, confidence, cover\n"
         "FROM sceneEvent WHERE started >= ? AND started <= ? ORDER BY started DESC LIMIT ?",
         3,
         {"sceneEventTimeline"}},
        {"SELECT e.event, e.cover, e.crop FROM sceneEmbedding e\nWHERE e.version = ? AND e.started >= ? AND "
         "e.started < ? AND (e.cover IS NOT NULL OR e.crop IS NOT NULL)\nORDER BY e.started DESC",
         3,
         {"COVERING INDEX sceneEmbeddingScan"}},
    };
    for (const auto& c : cases) {
        const std::string text = plan(*index, c.sql, SQLArguments(c.placeholders, SQLValue("x")));
        for (const auto& name : c.expectedIndexes)
            EXPECT_NE(text.find(name), std::string::npos) << c.sql << "\n" << text;
        // The newline matters: a scan of the bare table ends right after its name, while a walk
        // along an index continues with USING and passes.
        EXPECT_EQ(text.find("SCAN recordingSegment\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("SCAN sceneEvent\n"), std::string::npos) << text;
        // With this strategy SQLite searches once per OR term and merges the row sets, which loses
        // the index order.
        EXPECT_EQ(text.find("MULTI-INDEX OR"), std::string::npos) << text;
        // Open rows are few; every other query walks its index in order and stops at the limit.
        if (c.sql.find("end IS NULL") == std::string::npos) {
            // A temporary b-tree means sorting: all matching rows are collected before the first
            // is returned, so a LIMIT would save little work.
            EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
        }
    }
    // Both halves of the timeline are bounded by an index.
    const std::string timeline =
        plan(*index,
             "SELECT * FROM recordingSegment WHERE location = ? AND camera = ?\n    AND end > ? AND start < "
             "? AND start >= ?\n"
             "UNION ALL\n"
             "SELECT * FROM recordingSegment WHERE location = ? AND camera = ?\n    AND end > ? AND start < "
             "? AND start < ?\n"
             "    AND end IS NOT NULL AND (julianday(end) - julianday(start) > 0.0416666666666667) IS NOT 0\n"
             "ORDER BY start",
             SQLArguments(10, SQLValue("x")));
    // Both halves must already arrive ordered by start, so that SQLite can merge them without
    // sorting. An index that no longer gives this order to either half shows up here.
    EXPECT_EQ(timeline.find("TEMP B-TREE"), std::string::npos) << timeline;
    // The half for short files has a lower and an upper bound on start, so its cost follows the
    // width of the range and not the age of the archive.
    EXPECT_NE(timeline.find("recordingTimeline (location=? AND camera=? AND start>? AND start<?)"),
              std::string::npos)
        << timeline;
    // The half for long files has no lower bound on start and needs its own index. In its
    // condition, IS NOT 0 also accepts NULL, the result when julianday cannot read a date, so such
    // rows stay in this half instead of dropping out. The query has to keep that form for SQLite
    // to match it to an index restricted by the same condition.
    EXPECT_NE(timeline.find("recordingLongSegment"), std::string::npos) << timeline;
}

}  // namespace
}  // namespace zt
