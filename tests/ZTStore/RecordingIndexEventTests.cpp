// Scene events, the phone sync pages, and the embedding queries of the event search.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

#include "StoreTestSupport.hpp"
#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::at;
using test::sceneEvent;
using TimePoint = std::chrono::system_clock::time_point;

std::vector<std::string> ids(const std::vector<IndexedSceneEvent>& events) {
    std::vector<std::string> result;
    for (const auto& e : events) result.push_back(e.id);
    return result;
}

// Fixed ids so text order is known: "00000000-…-00000000000N".
UUID fixedID(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

class EventQueriesTest : public ::testing::Test {
  protected:
    void SetUp() override { index = RecordingIndex::create(dir / "Recordings.sqlite"); }

    UUID add(const std::string& started, const std::string& finished = "", const UUID* cam = nullptr,
             const std::string& kind = "person", std::optional<Bytes> cover = Bytes{1, 2, 3}, int n = -1) {
        const UUID id = n >= 0 ? fixedID(n) : UUID::random();
        index->insertSceneEvent(sceneEvent(id.toString(), (cam ? *cam : camera).toString(), kind, at(started),
                                           0.5, std::move(cover)));
        if (!finished.empty()) index->finishEvent(id, at(finished));
        return id;
    }
    struct Window {
        std::string protectFrom;
        std::optional<std::string> protectUntil;
        static Window decode(const Row& r) { return {r.text("protectFrom"), r.optionalText("protectUntil")}; }
    };
    Window window(const UUID& id) {
        return index->database().read([&](Connection& c) {
            return c
                .fetchAll<Window>("SELECT protectFrom, protectUntil FROM sceneEvent WHERE id = ?",
                                  {id.toString()})
                .at(0);
        });
    }
    std::int64_t embeddingRows() {
        return index->database().read(
            [](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM sceneEmbedding"); });
    }

    test::TemporaryDirectory dir;
    std::shared_ptr<RecordingIndex> index;
    const UUID location = UUID::random();
    const UUID camera = UUID::random();
    const UUID otherCamera = UUID::random();
};

TEST_F(EventQueriesTest, InsertingAnEventProtectsTheFinishedFilesAroundItsStart) {
    // The event starts at 10:00:10; its window starts at 10:00:05.
    struct File {
        const char* path;
        const char* start;
        const char* end;  // empty: open
        bool otherCamera;
        bool otherLocation;
        bool expected;
    };
    const File files[] = {
        {"ends-3s-after-window-start.mp4", "2026-01-01 09:59:08.000", "2026-01-01 10:00:08.000", false, false,
         true},
        {"starts-at-event-start.mp4", "2026-01-01 10:00:10.000", "2026-01-01 10:01:10.000", false, false,
         true},
        {"other-location.mp4", "2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000", false, true, true},
        {"ends-at-window-start.mp4", "2026-01-01 09:59:05.000", "2026-01-01 10:00:05.000", false, false,
         false},
        {"starts-after-event-start.mp4", "2026-01-01 10:00:10.001", "2026-01-01 10:01:10.000", false, false,
         false},
        {"open.mp4", "2026-01-01 10:00:00.000", "", false, false, false},
        {"other-camera.mp4", "2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000", true, false, false},
    };
    const UUID elsewhere = UUID::random();
    for (const auto& f : files) {
        const UUID& loc = f.otherLocation ? elsewhere : location;
        const UUID& cam = f.otherCamera ? otherCamera : camera;
        if (*f.end) {
            index->finishSegment(loc, cam, f.path, at(f.start), at(f.end), 1, true);
        } else {
            index->beginSegment(loc, cam, f.path, at(f.start));
        }
    }
    const UUID id = add("2026-01-01 10:00:10.000");
    EXPECT_EQ(window(id).protectFrom, "2026-01-01 10:00:05.000");
    EXPECT_FALSE(window(id).protectUntil);
    for (const auto& f : files) {
        const UUID& loc = f.otherLocation ? elsewhere : location;
        bool found = false;
        auto rows = index->retentionCandidates(loc, true, std::nullopt, 100, 0);
        auto open = index->openSegments(loc);
        rows.insert(rows.end(), open.begin(), open.end());
        for (const auto& s : rows) {
            if (s.path == f.path) {
                found = true;
                EXPECT_EQ(s.eventProtected, f.expected) << f.path;
            }
        }
        EXPECT_TRUE(found) << f.path;
    }
}

TEST_F(EventQueriesTest, ADuplicateIdFailsAndProtectsNothing) {
    const UUID id = add("2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000");
    index->finishSegment(location, camera, "later.mp4", at("2026-01-02 10:00:00.000"),
                         at("2026-01-02 10:01:00.000"), 1, true);
    try {
        index->insertSceneEvent(
            sceneEvent(id.toString(), camera.toString(), "pet", at("2026-01-02 10:00:30.000")));
        FAIL() << "expected a constraint failure";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    EXPECT_FALSE(index->retentionCandidates(location, true, std::nullopt, 10, 0).at(0).eventProtected);
    EXPECT_EQ(index->events(at("2026-01-01 00:00:00.000"), at("2026-01-03 00:00:00.000"), 10).at(0).kind,
              "person");
}

TEST_F(EventQueriesTest, UpdateCoverKeepsTheBestCover) {
    struct Case {
        const char* name;
        std::optional<double> storedConfidence;  // absent: stored without a cover
        double newConfidence;
        bool newHasCover;
        bool replaced;
    };
    const Case cases[] = {
        {"equal keeps", 0.8, 0.8, true, false},
        {"higher replaces", 0.7, 0.8, true, true},
        {"lower keeps", 0.9, 0.8, true, false},
        {"no stored cover always replaces", std::nullopt, 0.1, true, true},
        {"record without cover does nothing", std::nullopt, 0.9, false, false},
    };
    for (const auto& c : cases) {
        const UUID id = UUID::random();
        auto stored = sceneEvent(id.toString(), camera.toString(), "vehicle", at("2026-01-01 10:00:00.000"),
                                 c.storedConfidence.value_or(0.3),
                                 c.storedConfidence ? std::optional<Bytes>(Bytes{1}) : std::nullopt);
        index->insertSceneEvent(stored);
        auto update =
            sceneEvent(id.toString(), "ignored", "ignored", at("2030-01-01 00:00:00.000"), c.newConfidence,
                       c.newHasCover ? std::optional<Bytes>(Bytes{9, 9}) : std::nullopt);
        update.x = 0.9;
        index->updateCover(update);
        const auto read = index->eventsWithIDs({id}).at(0);
        EXPECT_EQ(read.cover == std::optional<Bytes>(Bytes{9, 9}), c.replaced) << c.name;
        EXPECT_EQ(read.x == 0.9, c.replaced) << c.name;
        EXPECT_EQ(read.confidence, c.replaced ? c.newConfidence : c.storedConfidence.value_or(0.3)) << c.name;
        EXPECT_EQ(read.kind, "vehicle");
        EXPECT_EQ(read.started, at("2026-01-01 10:00:00.000"));
    }
}

TEST_F(EventQueriesTest, FinishingSetsTheWindowEndAndFinishOpenEventsUsesNoMargin) {
    const UUID done = add("2026-01-01 10:00:00.000", "2026-01-01 10:00:30.000");
    EXPECT_EQ(window(done).protectUntil, "2026-01-01 10:00:35.000");
    index->finishEvent(done, at("2026-01-01 10:00:40.000"));  // moves both again
    EXPECT_EQ(window(done).protectUntil, "2026-01-01 10:00:45.000");
    index->finishEvent(UUID::random(), at("2026-01-01 10:00:40.000"));  // no row: nothing, no error

    const UUID open1 = add("2026-01-01 11:00:00.000");
    const UUID open2 = add("2026-01-01 12:00:00.000");
    index->finishOpenEvents(at("2026-01-02 00:00:00.000"));
    for (const UUID& id : {open1, open2}) {
        EXPECT_EQ(window(id).protectUntil, "2026-01-02 00:00:00.000");
        EXPECT_EQ(index->eventsWithIDs({id}).at(0).finished, at("2026-01-02 00:00:00.000"));
    }
    EXPECT_EQ(index->eventsWithIDs({done}).at(0).finished, at("2026-01-01 10:00:40.000"));
}

TEST_F(EventQueriesTest, EventsRangeIsClosedNewestFirstAndLimited) {
    const UUID atFrom = add("2026-01-01 10:00:00.000");
    const UUID inside = add("2026-01-01 10:30:00.000", "2026-01-01 10:31:00.000");
    const UUID atTo = add("2026-01-01 11:00:00.000");
    add("2026-01-01 09:59:59.999");
    add("2026-01-01 11:00:00.001");
    const auto from = at("2026-01-01 10:00:00.000"), to = at("2026-01-01 11:00:00.000");
    EXPECT_EQ(ids(index->events(from, to, 300)),
              (std::vector<std::string>{atTo.toString(), inside.toString(), atFrom.toString()}));
    EXPECT_EQ(ids(index->events(from, to, 1)), (std::vector<std::string>{atTo.toString()}));
}

TEST_F(EventQueriesTest, SyncPagesWalkFinishedEventsByFinishThenIdWithoutRepeatsOrGaps) {
    // Three share a finish time; ids 1 < 2 < 3 in text order.
    add("2026-01-01 10:00:00.000", "2026-01-01 10:05:00.000", nullptr, "person", Bytes{1}, 1);
    add("2026-01-01 10:00:00.000", "2026-01-01 10:05:00.000", nullptr, "person", Bytes{1}, 3);
    add("2026-01-01 10:00:00.000", "2026-01-01 10:05:00.000", nullptr, "person", Bytes{1}, 2);
    add("2026-01-01 10:00:00.000", "2026-01-01 10:06:00.000", nullptr, "person", Bytes{1}, 4);
    add("2026-01-01 10:00:00.000", "2026-01-01 09:00:00.000", nullptr, "person", Bytes{1},
        5);                                                              // before since
    add("2026-01-01 10:00:00.000", "", nullptr, "person", Bytes{1}, 6);  // open
    const auto since = at("2026-01-01 09:30:00.000");
    const auto name = [](int n) { return fixedID(n).toString(); };

    EXPECT_EQ(ids(index->syncPage(since, std::nullopt, std::nullopt, 12)),
              (std::vector<std::string>{name(4), name(3), name(2), name(1)}));
    // Either half of a cursor alone is no cursor.
    EXPECT_EQ(ids(index->syncPage(since, at("2026-01-01 10:05:00.000"), std::nullopt, 12)).size(), 4u);
    EXPECT_EQ(ids(index->syncPage(since, at("2026-01-01 10:05:00.000"), fixedID(3), 12)),
              (std::vector<std::string>{name(2), name(1)}));

    std::vector<std::string> walked;
    std::optional<TimePoint> cursorFinished;
    std::optional<UUID> cursorID;
    while (true) {
        const auto page = index->syncPage(since, cursorFinished, cursorID, 2);
        if (page.empty()) break;
        for (const auto& e : page) walked.push_back(e.id);
        cursorFinished = page.back().finished;
        cursorID = UUID::parse(page.back().id);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{name(4), name(3), name(2), name(1)}));
}

// Sync pages add a bound to the keyset condition for the index; every page must be
// the plain keyset query's, for cursors on ties, between rows and past the end.
TEST(SyncPagesTest, MatchThePlainKeysetQueryForRandomTiesAndCursors) {
    auto index = RecordingIndex::create(std::nullopt);
    const auto base = at("2026-05-01 00:00:00.000");
    std::uint64_t seed = 99;
    const auto next = [&seed](std::uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % bound;
    };
    std::vector<std::pair<TimePoint, UUID>> cursors;
    for (int i = 0; i < 300; ++i) {
        const UUID id = UUID::random();
        const auto started = base + std::chrono::seconds(next(3600));
        index->insertSceneEvent(sceneEvent(id.toString(), UUID::random().toString(), "pet", started));
        if (next(5) == 0) continue;  // left open
        // Few distinct finish times, so many rows tie.
        const auto finished = base + std::chrono::minutes(next(40));
        index->finishEvent(id, finished);
        cursors.emplace_back(finished, id);
        cursors.emplace_back(finished, UUID::random());  // a cursor between rows
    }
    cursors.emplace_back(base - 1h, UUID::random());
    cursors.emplace_back(base + 48h, UUID::random());
    const auto plain = [&](TimePoint since, TimePoint finished, const UUID& id, std::int64_t limit) {
        return index->database().read([&](Connection& c) {
            return c.fetchAll<IndexedSceneEvent>(
                "SELECT * FROM sceneEvent WHERE finished >= ? AND (finished < ? OR (finished = ? AND id < ?))"
                " ORDER BY finished DESC, id DESC LIMIT ?",
                {IndexDate::format(since), IndexDate::format(finished), IndexDate::format(finished),
                 id.toString(), limit});
        });
    };
    for (int i = 0; i < 400; ++i) {
        const auto& [finished, id] = cursors[next(cursors.size())];
        const auto since = base + std::chrono::minutes(next(45)) - 2min;
        const auto limit = static_cast<std::int64_t>(1 + next(20));
        ASSERT_EQ(index->syncPage(since, finished, id, limit), plain(since, finished, id, limit))
            << IndexDate::format(finished) << " " << id.toString();
    }
}

TEST_F(EventQueriesTest, PendingEmbeddingsListFinishedCoveredEventsWithoutThisVersion) {
    const UUID otherVersion = add("2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000");
    const UUID thisVersion = add("2026-01-01 11:00:00.000", "2026-01-01 11:01:00.000");
    const UUID none = add("2026-01-01 12:00:00.000", "2026-01-01 12:01:00.000");
    add("2026-01-01 13:00:00.000", "2026-01-01 13:01:00.000", nullptr, "person", std::nullopt);  // no cover
    add("2026-01-01 14:00:00.000");                                                              // open
    const Bytes v(8, 7);
    index->storeEmbedding(otherVersion.toString(), "old-model", ByteView(v), ByteView(v));
    index->storeEmbedding(thisVersion.toString(), "model-2", ByteView(v), std::nullopt);
    const auto jobs = index->pendingEmbeddings("model-2", 12);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0], (SearchIndexJob{none.toString(), Bytes{1, 2, 3}, 0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(jobs[1].id, otherVersion.toString());
    EXPECT_EQ(index->pendingEmbeddings("model-2", 1).size(), 1u);
}

TEST_F(EventQueriesTest, StoreEmbeddingOnlyForFinishedEventsAndASecondStoreReplaces) {
    const UUID open = add("2026-01-01 10:00:00.000");
    const Bytes a(4, 1), b(4, 2);
    index->storeEmbedding(open.toString(), "m", ByteView(a), ByteView(a));
    index->storeEmbedding(UUID::random().toString(), "m", ByteView(a), ByteView(a));
    EXPECT_EQ(embeddingRows(), 0);
    index->finishEvent(open, at("2026-01-01 10:00:30.000"));
    index->storeEmbedding(open.toString(), "m", ByteView(a), ByteView(a));
    index->storeEmbedding(open.toString(), "m2", ByteView(b), std::nullopt);
    EXPECT_EQ(embeddingRows(), 1);
    std::vector<std::tuple<std::string, Bytes, Bytes>> rows;
    index->forEachEmbedding(at("2026-01-01 00:00:00.000"), at("2026-01-02 00:00:00.000"), {}, {}, "m2",
                            [&](const EmbeddingEventID& id, ByteView cover, ByteView crop) {
                                rows.emplace_back(id(), Bytes(cover.begin(), cover.end()),
                                                  Bytes(crop.begin(), crop.end()));
                            });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<0>(rows[0]), open.toString());
    EXPECT_EQ(std::get<1>(rows[0]), b);
    EXPECT_TRUE(std::get<2>(rows[0]).empty());  // NULL crop is an empty view
}

TEST_F(EventQueriesTest, FilterClauseBindsEveryValueAndEmptyListsAddNothing) {
    const auto from = at("2026-01-01 00:00:00.000"), to = at("2026-01-02 00:00:00.000");
    const UUID c1 = fixedID(1), c2 = fixedID(2), c3 = fixedID(3);
    struct Case {
        std::vector<std::string> kinds;
        std::vector<UUID> cameras;
        std::string sql;
        std::size_t argumentCount;
    };
    const Case cases[] = {
        {{}, {}, "e.started >= ? AND e.started < ?", 2},
        {{"person", "pet"}, {}, "e.started >= ? AND e.started < ? AND e.kind IN (?,?)", 4},
        {{}, {c1, c2, c3}, "e.started >= ? AND e.started < ? AND e.camera IN (?,?,?)", 5},
        {{"x' OR 1=1 --"}, {c1}, "e.started >= ? AND e.started < ? AND e.kind IN (?) AND e.camera IN (?)", 4},
    };
    for (const auto& c : cases) {
        const auto clause = RecordingIndex::filterClause(from, to, c.kinds, c.cameras);
        EXPECT_EQ(clause.sql, c.sql);
        ASSERT_EQ(clause.arguments.size(), c.argumentCount);
        EXPECT_EQ(std::get<std::string>(clause.arguments[0].storage()), "2026-01-01 00:00:00.000");
    }
    const auto cameras = RecordingIndex::filterClause(from, to, {}, {c1, c2, c3});
    EXPECT_EQ(std::get<std::string>(cameras.arguments[2].storage()), c1.toString());
    EXPECT_EQ(std::get<std::string>(cameras.arguments[4].storage()), c3.toString());
}

TEST_F(EventQueriesTest, RecentEventsAndEmbeddingScanShareTheHalfOpenFilter) {
    const Bytes v{5, 5};
    struct Seed {
        const char* started;
        const UUID* cam;
        const char* kind;
        bool expected;
    };
    const Seed seeds[] = {
        {"2026-01-01 10:00:00.000", &camera, "person", true},        // exactly at from
        {"2026-01-01 10:30:00.000", &camera, "pet", true},           //
        {"2026-01-01 11:00:00.000", &camera, "person", false},       // exactly at to
        {"2026-01-01 10:15:00.000", &otherCamera, "person", false},  // other camera
        {"2026-01-01 10:20:00.000", &camera, "vehicle", false},      // other kind
    };
    std::vector<std::string> expected;
    for (const auto& s : seeds) {
        const UUID id = add(s.started, "2026-01-02 00:00:00.000", s.cam, s.kind);
        index->storeEmbedding(id.toString(), "m", ByteView(v), ByteView(v));
        if (s.expected) expected.insert(expected.begin(), id.toString());  // newest start first
    }
    const auto from = at("2026-01-01 10:00:00.000"), to = at("2026-01-01 11:00:00.000");
    const std::vector<std::string> kinds{"person", "pet"};
    EXPECT_EQ(ids(index->recentEvents(from, to, kinds, {camera}, 100)), expected);
    std::vector<std::string> scanned;
    index->forEachEmbedding(from, to, kinds, {camera}, "m",
                            [&](const EmbeddingEventID& id, ByteView, ByteView) { scanned.push_back(id()); });
    EXPECT_EQ(scanned, expected);
    // No lists: every kind and camera in range.
    EXPECT_EQ(index->recentEvents(from, to, {}, {}, 100).size(), 4u);
    EXPECT_EQ(index->recentEvents(from, to, {"x') OR 1=1 --"}, {}, 100).size(), 0u);
}

TEST_F(EventQueriesTest, EmbeddingScanSkipsRowsWithoutVectorsAndStopsAtABodyError) {
    const Bytes v{1};
    const UUID both = add("2026-01-01 10:00:00.000", "2026-01-01 10:01:00.000");
    const UUID neither = add("2026-01-01 10:10:00.000", "2026-01-01 10:11:00.000");
    const UUID cropOnly = add("2026-01-01 10:20:00.000", "2026-01-01 10:21:00.000");
    index->storeEmbedding(both.toString(), "m", ByteView(v), ByteView(v));
    index->storeEmbedding(neither.toString(), "m", std::nullopt, std::nullopt);
    index->storeEmbedding(cropOnly.toString(), "m", std::nullopt, ByteView(v));
    const auto from = at("2026-01-01 00:00:00.000"), to = at("2026-01-02 00:00:00.000");
    std::vector<std::pair<std::string, std::size_t>> seen;
    index->forEachEmbedding(from, to, {}, {}, "m",
                            [&](const EmbeddingEventID& id, ByteView cover, ByteView crop) {
                                seen.emplace_back(std::string(id.view()), cover.size() * 10 + crop.size());
                            });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{cropOnly.toString(), 1},
                                                                      {both.toString(), 11}}));

    int calls = 0;
    EXPECT_THROW(index->forEachEmbedding(from, to, {}, {}, "m",
                                         [&](const EmbeddingEventID&, ByteView, ByteView) {
                                             ++calls;
                                             throw std::logic_error("ranking failed");
                                         }),
                 std::logic_error);
    EXPECT_EQ(calls, 1);
    // The reader went back to the pool in a clean state.
    EXPECT_EQ(index->recentEvents(from, to, {}, {}, 10).size(), 3u);
}

TEST_F(EventQueriesTest, EmbeddingScanHoldsOneSnapshotWhileWritesGoOn) {
    const Bytes v(1536, 3);
    for (int i = 0; i < 20; ++i) {
        const UUID id = add("2026-01-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00.000",
                            "2026-01-01 11:00:00.000");
        index->storeEmbedding(id.toString(), "m", ByteView(v), ByteView(v));
    }
    int rows = 0;
    index->forEachEmbedding(at("2026-01-01 00:00:00.000"), at("2026-01-02 00:00:00.000"), {}, {}, "m",
                            [&](const EmbeddingEventID&, ByteView cover, ByteView) {
                                if (rows++ == 0) {
                                    // Another thread adds and embeds an event mid-scan.
                                    std::async(std::launch::async, [&] {
                                        const UUID late =
                                            add("2026-01-01 09:00:00.000", "2026-01-01 09:30:00.000");
                                        index->storeEmbedding(late.toString(), "m", ByteView(v), ByteView(v));
                                    }).get();
                                }
                                EXPECT_EQ(cover.size(), 1536u);
                            });
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(embeddingRows(), 21);
}

TEST(EmbeddingScanTest, AFailedStepIsReportedWithItsCodeAndTheScanMessage) {
    test::TemporaryDirectory dir;
    // Readers refuse values over 1000 bytes, so stepping onto a bigger row fails.
    DatabaseConfiguration configuration;
    configuration.prepareDatabase.push_back(
        [](Connection& c) { sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, 1000); });
    auto db = Database::openPool(dir / "Recordings.sqlite", configuration);
    RecordingIndex::migrator().migrate(*db);
    RecordingIndex index(std::move(db));
    index.database().write([](Connection& c) { sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, 1 << 20); });
    const Bytes small(8, 1), big(4000, 2);
    for (const auto& [started, vector] :
         {std::pair{"2026-01-01 10:00:00.000", &big}, {"2026-01-01 11:00:00.000", &small}}) {
        const UUID id = UUID::random();
        index.insertSceneEvent(sceneEvent(id.toString(), UUID::random().toString(), "pet", at(started)));
        index.finishEvent(id, at("2026-01-01 12:00:00.000"));
        index.storeEmbedding(id.toString(), "m", ByteView(*vector), std::nullopt);
    }
    int calls = 0;
    try {
        index.forEachEmbedding(at("2026-01-01 00:00:00.000"), at("2026-01-02 00:00:00.000"), {}, {}, "m",
                               [&](const EmbeddingEventID&, ByteView, ByteView) { ++calls; });
        FAIL() << "expected the second step to fail";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_TOOBIG);
        EXPECT_EQ(error.message(), "Reading event embeddings failed");
    }
    EXPECT_EQ(calls, 1);  // the newer, small row was handed over before the failure
    EXPECT_EQ(index.events(at("2026-01-01 00:00:00.000"), at("2026-01-02 00:00:00.000"), 10).size(), 2u);
}

// Our own threads never fail on a busy database: recorder writes, event writes and
// every kind of read at once, with a checkpoint asked for after every commit.
TEST(IndexConcurrencyTest, WritersReadersAndCheckpointsRunTogetherWithoutBusyErrors) {
    test::TemporaryDirectory dir;
    DatabaseConfiguration configuration;
    configuration.checkpointPages = 1;
    // A writer can meet a checkpoint's short lock on the WAL index now and then (with no
    // wait at all about 2 runs in 300 fail): a short wait must always be enough.
    configuration.busyTimeout = std::chrono::milliseconds(500);
    auto db = Database::openPool(dir / "Recordings.sqlite", configuration);
    RecordingIndex::migrator().migrate(*db);
    RecordingIndex index(std::move(db));
    const UUID location = UUID::random(), camera = UUID::random();
    const auto base = at("2026-01-01 00:00:00.000");
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, reads{0};
    const auto guarded = [&](auto&& work) {
        try {
            work();
        } catch (const std::exception& error) {
            if (failures++ == 0) ADD_FAILURE() << error.what();
        }
    };
    std::thread recorder([&] {
        for (int i = 0; i < 150; ++i) {
            guarded([&] {
                const auto start = base + std::chrono::minutes(i);
                const std::string path = "s" + std::to_string(i) + ".mp4";
                index.beginSegment(location, camera, path, start);
                index.finishSegment(location, camera, path, start, start + 60s, 1000, true);
            });
        }
    });
    std::thread events([&] {
        const Bytes vector(1536, 1);
        for (int i = 0; i < 100; ++i) {
            guarded([&] {
                const UUID id = UUID::random();
                const auto started = base + std::chrono::minutes(i) + 10s;
                index.insertSceneEvent(sceneEvent(id.toString(), camera.toString(), "person", started));
                index.finishEvent(id, started + 20s);
                index.storeEmbedding(id.toString(), "m", ByteView(vector), ByteView(vector));
            });
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            while (!done.load()) {
                guarded([&] {
                    switch (t % 3) {
                        case 0:
                            (void)index.segments(location, camera, base, base + 24h);
                            break;
                        case 1:
                            (void)index.syncPage(base, std::nullopt, std::nullopt, 12);
                            break;
                        default:
                            index.forEachEmbedding(base, base + 24h, {}, {}, "m",
                                                   [](const EmbeddingEventID&, ByteView, ByteView) {});
                    }
                    ++reads;
                });
            }
        });
    }
    recorder.join();
    events.join();
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(index.totalBytes(location), 150 * 1000);
}

TEST_F(EventQueriesTest, EventsWithIDsFollowsTheRequestedOrder) {
    const UUID a = add("2026-01-01 10:00:00.000");
    const UUID b = add("2026-01-01 11:00:00.000");
    EXPECT_EQ(ids(index->eventsWithIDs({b, a, UUID::random(), b})),
              (std::vector<std::string>{b.toString(), a.toString(), b.toString()}));
    EXPECT_TRUE(index->eventsWithIDs({}).empty());
}

TEST_F(EventQueriesTest, EventTextsAndCoversAtTheirLimitsRoundTrip) {
    const std::string kind = std::string("kind'); DROP TABLE sceneEvent; --\0tail", 38);
    const Bytes bigCover(4 << 20, 0x5A);
    const UUID id = UUID::random();
    auto event =
        sceneEvent(id.toString(), camera.toString(), kind, at("2026-01-01 10:00:00.000"), 1.0, bigCover);
    event.x = -0.0;
    event.width = 1e308;
    index->insertSceneEvent(event);
    const auto read = index->eventsWithIDs({id});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], event);
    // An empty cover is a cover, not an absent one.
    const UUID emptyCover = add("2026-01-01 10:10:00.000", "", nullptr, "pet", Bytes{});
    EXPECT_EQ(index->eventsWithIDs({emptyCover}).at(0).cover, std::optional<Bytes>(Bytes{}));
    // NaN binds as NULL, which the schema refuses.
    auto nan = sceneEvent(UUID::random().toString(), camera.toString(), "pet", at("2026-01-01 10:20:00.000"),
                          std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(index->insertSceneEvent(nan), DatabaseError);
}

}  // namespace
}  // namespace zt
