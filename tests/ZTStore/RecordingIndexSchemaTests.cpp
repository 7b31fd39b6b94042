// Opening the index, its migrations, how values are stored and read back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "StoreTestSupport.hpp"
#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/IndexDate.hpp"
#include "ZTStore/RecordingIndex.hpp"
#include "ZTStore/RetentionRule.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::at;

// Files made with 4 KiB pages (SQLite's default, as older versions made them) never
// get the scan index; new files (64 KiB pages) get every migration.
const std::vector<std::string> allMigrations{
    "recording-index-v1", "scene-events-v1",      "scene-search-v1",     "scene-phone-sync-v1",
    "recording-index-v2", "scene-search-scan-v1", "recording-totals-v1", "recording-index-v3"};
// Copying and erasing keeps the remaining seven names in their order, which the tests compare
// exactly. The erased name has to stay in allMigrations: if find returned end(), erasing it would
// be undefined behaviour. The copy can run at start-up because allMigrations is defined above it
// in the same source file and so is initialized first.
const std::vector<std::string> smallPageMigrations = [] {
    auto small = allMigrations;
    small.erase(std::find(small.begin(), small.end(), "scene-search-scan-v1"));
    return small;
}();
// What a file migrated by the newest version holds besides the scan index.
constexpr std::size_t smallPageSchemaObjects = 18;

// Rows are decoded by column name, so a query fetched into this type has to yield columns called
// type and name. The defaulted comparison is what lets whole lists be compared and std::find look
// up a single entry.
struct SchemaObject {
    std::string type, name;
    static SchemaObject decode(const Row& row) { return {row.text("type"), row.text("name")}; }
    bool operator==(const SchemaObject&) const = default;
};

// SQLite's own objects, such as the automatic indexes behind primary keys, are filtered out by
// their reserved name prefix. Sorting by type and then name makes the result independent of the
// order in which migrations created things.
std::vector<SchemaObject> schema(Database& db) {
    return db.read([](Connection& c) {
        return c.fetchAll<SchemaObject>(
            "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    });
}

// SQLite raises this counter whenever the schema changes and leaves it alone for plain row writes.
// Equal values before and after an open therefore show that no table, index or trigger was
// created, altered or dropped in between.
std::int64_t schemaVersion(Database& db) {
    return db.read([](Connection& c) { return *c.fetchInt64("PRAGMA schema_version"); });
}

// GoogleTest builds a new fixture object for each test, so each one works with its own directory.
// file() only composes a path; nothing exists there until a test opens or writes it.
class RecordingIndexSchemaTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir / "Recordings.sqlite"; }
    test::TemporaryDirectory dir;
};

TEST_F(RecordingIndexSchemaTest, NewFileGetsTheWholeSchemaAndRecordsEveryMigration) {
    auto index = RecordingIndex::create(file());
    // Entries have to be in the order schema() returns, by type and then by name. There are 19: 11
    // indexes, 5 tables and 3 triggers, one more than smallPageSchemaObjects because
    // sceneEmbeddingScan is included.
    const std::vector<SchemaObject> expected{
        {"index", "recordingLongSegment"},
        {"index", "recordingProtection"},
        {"index", "recordingRetention"},
        {"index", "recordingRetentionOrder"},
        {"index", "recordingTimeline"},
        {"index", "sceneEmbeddingScan"},
        {"index", "sceneEmbeddingTimeline"},
        {"index", "sceneEventProtection"},
        {"index", "sceneEventProtectionEnd"},
        {"index", "sceneEventSyncTimeline"},
        {"index", "sceneEventTimeline"},
        {"table", "recordingSegment"},
        {"table", "recordingTotal"},
        {"table", "sceneEmbedding"},
        {"table", "sceneEvent"},
        {"table", "schemaMigration"},
        {"trigger", "recordingTotalDelete"},
        {"trigger", "recordingTotalInsert"},
        {"trigger", "recordingTotalUpdate"},
    };
    EXPECT_EQ(schema(index->database()), expected);
    EXPECT_EQ(Migrator::appliedIdentifiers(index->database()), allMigrations);
    // The mapping limit is a setting of each connection and is not stored in the file, so it is
    // asked for through both the read and the write path. The expected 536870912 bytes are 512
    // MiB.
    const auto mmap = [](Connection& c) { return *c.fetchInt64("PRAGMA mmap_size"); };
    EXPECT_EQ(index->database().read(mmap), 536870912);
    EXPECT_EQ(index->database().write(mmap), 536870912);
    EXPECT_EQ(index->database().read([](Connection& c) { return *c.fetchInt64("PRAGMA page_size"); }),
              RecordingIndex::pageSize);
    // The sync index is partial: only finished events.
    const auto sql = index->database().read([](Connection& c) {
        return *c.fetchText("SELECT sql FROM sqlite_schema WHERE name = 'sceneEventSyncTimeline'");
    });
    // SQLite keeps the statement as text, so this compares spelling and spacing as well as
    // meaning. Rewording the migration makes the test fail even if the index stays equivalent.
    EXPECT_EQ(sql,
              "CREATE INDEX sceneEventSyncTimeline ON sceneEvent(finished DESC, id DESC) WHERE finished IS "
              "NOT NULL");
}

TEST_F(RecordingIndexSchemaTest, ReopeningAFullyMigratedFileRunsNoDDL) {
    std::int64_t before = 0;
    {
        // The inner scope destroys the first index before the second one opens, so the second open
        // starts from what the file holds and not from a live object.
        auto index = RecordingIndex::create(file());
        before = schemaVersion(index->database());
    }
    auto index = RecordingIndex::create(file());
    EXPECT_EQ(schemaVersion(index->database()), before);
    EXPECT_EQ(Migrator::appliedIdentifiers(index->database()), allMigrations);
}

TEST_F(RecordingIndexSchemaTest, AFileWithTheFirstThreeMigrationsGetsOnlyTheRest) {
    std::int64_t eventsBefore = 0;
    {
        // No configuration is passed, so the file gets 4 KiB pages. That is why the upgrade
        // further down is expected to end with smallPageMigrations and not with the full list.
        auto db = Database::openPool(file());
        RecordingIndex::migrator().prefix(3).migrate(*db);
        // The row goes in through plain SQL while only three migrations have run, so it has the
        // older table's shape. Counting it again after the upgrade shows that the later migrations
        // keep existing events.
        db->write([](Connection& c) {
            c.execute(
                "INSERT INTO sceneEvent (id, camera, kind, started, protectFrom, x, y, width, height, "
                "confidence)\n"
                "VALUES ('E', 'C', 'person', '2026-01-01 00:00:10.000', '2026-01-01 00:00:05.000', 0, 0, 1, "
                "1, 0.5)");
        });
        eventsBefore =
            db->read([](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM sceneEvent"); });
        EXPECT_EQ(schema(*db).size(), 9u);  // 3 tables + bookkeeping, 5 plain indexes
    }
    auto index = RecordingIndex::create(file());
    EXPECT_EQ(Migrator::appliedIdentifiers(index->database()), smallPageMigrations);
    const auto objects = schema(index->database());
    // Nine objects before the upgrade and 18 after it, so the remaining migrations add nine on
    // balance. The one looked up next is checked by name because a count alone would not reveal a
    // wrong object.
    EXPECT_EQ(objects.size(), smallPageSchemaObjects);
    EXPECT_NE(std::find(objects.begin(), objects.end(), SchemaObject{"index", "sceneEventSyncTimeline"}),
              objects.end());
    EXPECT_EQ(index->database().read(
                  [](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM sceneEvent"); }),
              eventsBefore);
}

// This starts one migration later than the test above, with ten objects in place of nine. It then
// opens the file twice: the first open has to upgrade it, and the second has to find nothing left
// to do.
TEST_F(RecordingIndexSchemaTest, AFileWithTheFourFirstMigrationsGetsTheSpeedIndexesOnce) {
    {
        auto db = Database::openPool(file());
        RecordingIndex::migrator().prefix(4).migrate(*db);
        EXPECT_EQ(schema(*db).size(), 10u);
    }
    std::int64_t afterUpgrade = 0;
    {
        auto index = RecordingIndex::create(file());
        EXPECT_EQ(Migrator::appliedIdentifiers(index->database()), smallPageMigrations);
        const auto objects = schema(index->database());
        EXPECT_EQ(objects.size(), smallPageSchemaObjects);
        for (const char* name : {"recordingProtection", "recordingRetentionOrder", "recordingLongSegment",
                                 "sceneEventProtectionEnd"}) {
            EXPECT_NE(std::find(objects.begin(), objects.end(), SchemaObject{"index", name}), objects.end())
                << name;
        }
        // Taken after the upgrade has finished, so it covers the DDL of that open. A migration
        // that ran again on the next open would raise the counter and break the comparison below.
        afterUpgrade = schemaVersion(index->database());
    }
    auto index = RecordingIndex::create(file());
    EXPECT_EQ(schemaVersion(index->database()), afterUpgrade);
    EXPECT_EQ(Migrator::appliedIdentifiers(index->database()), smallPageMigrations);
    EXPECT_EQ(index->database().read([](Connection& c) { return *c.fetchInt64("PRAGMA page_size"); }), 4096)
        << "an existing file keeps its pages";
}

// The search's scan reads only the scan index on new files, and the same rows in the
// same order come from an older file without it.
TEST_F(RecordingIndexSchemaTest, TheEmbeddingScanWalksTheScanIndexWhereThereIsOne) {
    // Stopping after five migrations leaves out the scan index, which is sixth in the list. With
    // the default small pages, opening this file through RecordingIndex adds the later migrations
    // but still not that one.
    const auto older = dir.path() / "Older.sqlite";
    {
        auto db = Database::openPool(older);
        RecordingIndex::migrator().prefix(5).migrate(*db);
    }
    std::vector<std::vector<std::string>> seen;
    // file() does not exist yet at this point, so create makes it new with large pages, while
    // older is upgraded. Both then receive the same five events, apart from their random ids.
    for (const auto& path : {file(), older}) {
        auto index = RecordingIndex::create(path);
        for (int i = 0; i < 5; ++i) {
            const auto id = UUID::random().toString();
            // The factor scatters the start times: i = 0, 1, 2, 3, 4 gives minutes 0, 3, 1, 4, 2.
            // Insertion order thus differs from time order, and a scan that simply returned rows
            // as they were inserted would be noticed.
            const auto started = at("2026-01-01 00:00:00.000") + std::chrono::minutes((i * 3) % 5);
            index->insertSceneEvent(test::sceneEvent(id, UUID::random().toString(), "pet", started));
            index->finishEvent(*UUID::parse(id), started + 10s);
            // Every byte of the vector holds i, so the first byte read back tells which event a
            // row belongs to without comparing random ids.
            const Bytes v(1536, static_cast<std::uint8_t>(i));
            index->storeEmbedding(id, "m", ByteView(v), ByteView(v));
        }
        // EXPLAIN QUERY PLAN describes the chosen plan without running the query, so the
        // placeholders can stay unbound. Column 3 of its rows is the readable detail. It is
        // appended to a string at once because SQLite's text pointer is valid only until the next
        // step.
        const auto plan = index->database().read([](Connection& c) {
            std::string text;
            auto s = c.prepare(
                "EXPLAIN QUERY PLAN SELECT e.event, e.cover, e.crop FROM sceneEmbedding e\nWHERE e.version = "
                "? "
                "AND e.started >= ? AND e.started < ? AND (e.cover IS NOT NULL OR e.crop IS NOT NULL)\nORDER "
                "BY "
                "e.started DESC");
            while (s.step()) text += reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), 3));
            return text;
        });
        if (path == file()) {
            // COVERING means that SQLite answers from the index alone and does not visit the
            // table. For this, the index has to contain every column the statement uses, so adding
            // a column to the query can lose the property.
            EXPECT_NE(plan.find("COVERING INDEX sceneEmbeddingScan"), std::string::npos) << plan;
        } else {
            EXPECT_EQ(plan.find("sceneEmbeddingScan"), std::string::npos) << plan;
        }
        std::vector<std::string> started;
        index->forEachEmbedding(at("2025-01-01 00:00:00.000"), at("2027-01-01 00:00:00.000"), {}, {}, "m",
                                [&](const EmbeddingEventID&, ByteView cover, ByteView crop) {
                                    EXPECT_EQ(cover.size(), 1536u);
                                    EXPECT_EQ(crop.size(), 1536u);
                                    started.push_back(std::to_string(cover[0]));
                                });
        seen.push_back(started);
    }
    // Sorted by minute from 4 down to 0, the events are i = 3, 1, 4, 2, 0. Comparing the two files
    // with each other afterwards shows that the missing index changes the plan and not the result.
    EXPECT_EQ(seen[0], (std::vector<std::string>{"3", "1", "4", "2", "0"})) << "newest first";
    EXPECT_EQ(seen[0], seen[1]);
}

// A file written by a version without the stored totals: the upgrade sums what it holds
// once, and from then on the totals follow every write, also after reopening.
TEST_F(RecordingIndexSchemaTest, AnUpgradedFileGetsTheTotalsOfItsRowsAndKeepsThemExact) {
    struct Case {
        const char* name;
        int pageSize;  // 0: SQLite's default, as the oldest versions made files
        // The number of leading migrations the file already has. Five stops just before
        // scene-search-scan-v1 and six includes it; recording-totals-v1 is the seventh, so both
        // files start without totals.
        std::size_t olderMigrations;
    };
    const Case cases[] = {
        {"small pages, before the scan index", 0, 5},
        {"large pages, with the scan index", RecordingIndex::pageSize, 6},
    };
    const std::string here = "AAAAAAAA-0000-4000-8000-000000000001",
                      there = "AAAAAAAA-0000-4000-8000-000000000002";
    for (const auto& c : cases) {
        const auto path = dir.path() / (std::string(c.name) + ".sqlite");
        {
            DatabaseConfiguration configuration;
            // The page size has to be set before the first table is written, since SQLite fixes it
            // when the database gets its content. It therefore goes into the configuration and not
            // into a later statement.
            configuration.pageSize = c.pageSize;
            auto db = Database::openPool(path, std::move(configuration));
            const auto older = RecordingIndex::migrator().prefix(c.olderMigrations);
            older.migrate(*db);
            EXPECT_EQ(db->read([](Connection& conn) { return *conn.fetchText("PRAGMA journal_mode"); }),
                      "wal");
            // These rows are written before any total exists, so only the upgrade can account for
            // them. For the first location that is 3,000,000,000,000 + 25 + 0, a sum that needs 64
            // bits. The second keeps -4, because its 99-byte row is deleted before the upgrade;
            // the negative size also shows that the sum is not clamped at zero.
            db->write([&](Connection& conn) {
                const char* insert =
                    "INSERT INTO recordingSegment (location, camera, path, start, end, bytes, complete)"
                    " VALUES (?, 'C', ?, '2026-01-01 00:00:00.000', ?, ?, 1)";
                conn.execute(insert,
                             {here, "a.mp4", "2026-01-01 00:01:00.000", std::int64_t{3'000'000'000'000}});
                conn.execute(insert, {here, "b.mp4", "2026-01-01 00:01:00.000", std::int64_t{25}});
                conn.execute(insert, {here, "open.mp4", SQLValue(nullptr), std::int64_t{0}});
                conn.execute(insert, {there, "a.mp4", "2026-01-01 00:01:00.000", std::int64_t{-4}});
                conn.execute(insert, {there, "gone.mp4", "2026-01-01 00:01:00.000", std::int64_t{99}});
                conn.execute("DELETE FROM recordingSegment WHERE path = 'gone.mp4'");
            });
        }
        std::int64_t upgradedVersion = 0;
        {
            auto index = RecordingIndex::create(path);
            const auto applied = Migrator::appliedIdentifiers(index->database());
            EXPECT_EQ(applied, c.olderMigrations == 5 ? smallPageMigrations : allMigrations) << c.name;
            EXPECT_EQ(index->totalBytes(*UUID::parse(here)), 3'000'000'000'025) << c.name;
            EXPECT_EQ(index->totalBytes(*UUID::parse(there)), -4) << c.name;
            // Ties of end come in path order from the rebuilt retention index.
            const auto candidates =
                index->retentionCandidates(*UUID::parse(here), false, std::nullopt, 10, 0);
            ASSERT_EQ(candidates.size(), 2u) << c.name;
            EXPECT_EQ(candidates[0].path, "a.mp4") << c.name;
            // Finishing open.mp4 adds 75 bytes and deleting a.mp4 removes its 3,000,000,000,000,
            // which leaves 25 + 75 = 100. The total has to follow both a finished and a deleted
            // segment.
            index->finishSegment(*UUID::parse(here), UUID::random(), "open.mp4",
                                 at("2026-01-01 00:00:00.000"), at("2026-01-01 00:02:00.000"), 75, false);
            index->deleteSegment(*UUID::parse(here), "a.mp4");
            EXPECT_EQ(index->totalBytes(*UUID::parse(here)), 100) << c.name;
            upgradedVersion = schemaVersion(index->database());
        }
        // Opened again after those writes, the file has to report the same totals. Rows written in
        // between do not affect the schema version, so it can be compared with the value taken
        // after them.
        auto index = RecordingIndex::create(path);
        EXPECT_EQ(schemaVersion(index->database()), upgradedVersion) << c.name << ": the sum ran once";
        EXPECT_EQ(index->totalBytes(*UUID::parse(here)), 100) << c.name;
        EXPECT_EQ(index->totalBytes(*UUID::parse(there)), -4) << c.name;
    }
}

TEST_F(RecordingIndexSchemaTest, AFileFromANewerVersionStillOpens) {
    {
        auto index = RecordingIndex::create(file());
        // Imitates a later version with an extra column and a migration name this code does not
        // know. The column allows NULL and has no default, so inserts that do not mention it still
        // succeed.
        index->database().write([](Connection& c) {
            c.execute("ALTER TABLE sceneEvent ADD COLUMN note TEXT");
            c.execute("INSERT INTO schemaMigration (identifier) VALUES ('scene-notes-v9')");
        });
        index->beginSegment(UUID::random(), UUID::random(), "a.mp4", at("2026-01-01 00:00:00.000"));
    }
    auto index = RecordingIndex::create(file());
    auto applied = Migrator::appliedIdentifiers(index->database());
    // The unknown name must survive the open: the applied list is the known migrations plus one.
    // Dropping it would make the newer version run its migration again on a column that already
    // exists.
    EXPECT_EQ(applied.size(), allMigrations.size() + 1);
    EXPECT_NE(std::find(applied.begin(), applied.end(), "scene-notes-v9"), applied.end());
    // The extra column is ignored when rows are read into records.
    auto event = test::sceneEvent(UUID::random().toString(), UUID::random().toString(), "pet",
                                  at("2026-01-01 00:00:00.000"));
    index->insertSceneEvent(event);
    EXPECT_EQ(index->events(at("2025-01-01 00:00:00.000"), at("2027-01-01 00:00:00.000"), 10).size(), 1u);
}

// With no path the database lives in memory, yet it gets the full list, scan index included. An
// unknown location totals 0 and does not throw, and the temporary directory stays empty because
// nothing is written to disk.
TEST_F(RecordingIndexSchemaTest, WithoutAFileTheIndexIsEmptyFullyMigratedAndWritesNothing) {
    auto index = RecordingIndex::create(std::nullopt);
    EXPECT_TRUE(index->database().isInMemory());
    EXPECT_EQ(Migrator::appliedIdentifiers(index->database()), allMigrations);
    EXPECT_EQ(index->totalBytes(UUID::random()), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Foreign keys are switched per connection in SQLite and are normally off, so the in-memory
    // database needs the setting as much as a file does.
    EXPECT_EQ(index->database().read([](Connection& c) { return *c.fetchInt64("PRAGMA foreign_keys"); }), 1);
}

TEST_F(RecordingIndexSchemaTest, OpeningADamagedOrForeignFileThrowsATypedError) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before create opens it.
    std::ofstream(file()) << "this is a text file, not an index\n" << std::string(5000, '#');
    // A try block is used because the result code has to be inspected as well as the type. An
    // exception of another type is not caught here, and GoogleTest reports it as a failure.
    try {
        RecordingIndex::create(file());
        FAIL() << "expected an error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_NOTADB);
    }
}

TEST_F(RecordingIndexSchemaTest, ValuesAreStoredInTheirDocumentedForms) {
    auto index = RecordingIndex::create(file());
    const auto location = *UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto camera = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // The time ends in .123987 seconds. Cutting to milliseconds gives .123 while rounding would
    // give .124, so the extra 987 microseconds tell the two apart in the stored text.
    const auto start = at("2026-03-01 12:00:00.123") + std::chrono::microseconds(987);
    index->finishSegment(location, camera, "cam/2026/03/01/12/00-00.mp4", start, start + 60s, 1234, true);
    // typeof is selected along with the values because SQLite lets a column hold other types than
    // its declared one. Reading a value as text or integer could convert it and hide how it is
    // really stored.
    struct Stored {
        std::string location, camera, start, end, startType, completeType;
        std::int64_t complete, eventProtected;
        static Stored decode(const Row& r) {
            return {r.text("location"),  r.text("camera"),         r.text("start"),
                    r.text("end"),       r.text("startType"),      r.text("completeType"),
                    r.int64("complete"), r.int64("eventProtected")};
        }
    };
    const auto rows = index->database().read([](Connection& c) {
        return c.fetchAll<Stored>(
            "SELECT location, camera, start, end, typeof(start) AS startType, typeof(complete) AS "
            "completeType,"
            " complete, eventProtected FROM recordingSegment");
    });
    ASSERT_EQ(rows.size(), 1u);
    // The ids were parsed from lower case and have to be stored in upper case. SQLite compares
    // text case-sensitively by default, so rows written in another case would not match a lookup.
    EXPECT_EQ(rows[0].location, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(rows[0].camera, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(rows[0].start, "2026-03-01 12:00:00.123");
    EXPECT_EQ(rows[0].end, "2026-03-01 12:01:00.123");
    EXPECT_EQ(rows[0].startType, "text");
    EXPECT_EQ(rows[0].completeType, "integer");
    EXPECT_EQ(rows[0].complete, 1);
    EXPECT_EQ(rows[0].eventProtected, 0);

    // Read back at millisecond precision; binding the read value again matches the row exactly.
    const auto segments = index->segments(location, camera, start - 1h, start + 1h);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start, std::chrono::floor<std::chrono::milliseconds>(start));
    // The segment passed in carries the shortened start read from the file, not the original one
    // with microseconds. The size changing from 1234 to 1000 shows that the update found its row.
    index->markTruncated(location, {{segments[0], 1000}});
    EXPECT_EQ(index->segments(location, camera, start - 1h, start + 1h)[0].bytes, 1000);
}

TEST_F(RecordingIndexSchemaTest, OpenRowsReadWithoutAnEndAndBooleansReadAsBooleans) {
    auto index = RecordingIndex::create(file());
    const UUID location = UUID::random(), camera = UUID::random();
    index->beginSegment(location, camera, "open.mp4", at("2026-01-01 00:00:00.000"));
    const auto open = index->openSegments(location);
    ASSERT_EQ(open.size(), 1u);
    // A segment that has only begun has no end, zero bytes and both flags false. The camera is
    // compared as a string because the record holds its id in text form.
    EXPECT_EQ(open[0], (IndexedSegment{"open.mp4", camera.toString(), at("2026-01-01 00:00:00.000"),
                                       std::nullopt, 0, false, false}));
}

TEST_F(RecordingIndexSchemaTest, AStoredValueThatDoesNotFitItsRecordMakesTheQueryThrow) {
    auto index = RecordingIndex::create(file());
    const UUID location = UUID::random(), camera = UUID::random();
    index->finishSegment(location, camera, "good.mp4", at("2026-01-01 00:00:00.000"),
                         at("2026-01-01 00:01:00.000"), 1, true);
    // The bad row is written with plain SQL to get past the index's own formatting. Its start
    // lacks the milliseconds, while its end is in the usual form. As text it still sorts inside
    // the range asked for below, so the query selects it and fails on reading it.
    index->database().write([&](Connection& c) {
        c.execute("INSERT INTO recordingSegment (location, path, camera, start, end) VALUES (?, ?, ?, ?, ?)",
                  {location.toString(), "bad.mp4", camera.toString(), "2026-01-01 00:01:00",
                   "2026-01-01 00:02:00.000"});
    });
    // One unreadable row makes the whole call throw, although good.mp4 is in the same range.
    // Callers get an error and not a list that silently lacks a segment.
    EXPECT_THROW(
        index->segments(location, camera, at("2025-01-01 00:00:00.000"), at("2027-01-01 00:00:00.000")),
        DatabaseError);
    EXPECT_THROW(index->retentionCandidates(location, true, std::nullopt, 10, 0), DatabaseError);
}

TEST_F(RecordingIndexSchemaTest, DeletingAnEventDeletesItsEmbedding) {
    auto index = RecordingIndex::create(file());
    auto event = test::sceneEvent(UUID::random().toString(), UUID::random().toString(), "person",
                                  at("2026-01-01 00:00:00.000"));
    index->insertSceneEvent(event);
    index->finishEvent(*UUID::parse(event.id), at("2026-01-01 00:00:10.000"));
    const Bytes vector(16, 1);
    index->storeEmbedding(event.id, "v1", ByteView(vector), std::nullopt);
    const auto embeddings = [&] {
        return index->database().read(
            [](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM sceneEmbedding"); });
    };
    EXPECT_EQ(embeddings(), 1);
    // The statement names only sceneEvent, so the embedding has to disappear through the schema
    // itself. Code that deletes events with its own SQL depends on this.
    index->database().write(
        [&](Connection& c) { c.execute("DELETE FROM sceneEvent WHERE id = ?", {event.id}); });
    EXPECT_EQ(embeddings(), 0);
    // And an embedding for an event that does not exist is refused by the foreign key.
    EXPECT_THROW(index->database().write([](Connection& c) {
        c.execute(
            "INSERT INTO sceneEmbedding (event, version, started, camera, kind) VALUES ('x', 'v', 's', 'c', "
            "'k')");
    }),
                 DatabaseError);
}

TEST(RetentionRuleTest, ShouldDeleteFollowsOpenProtectedQuotaAndStrictAge) {
    const auto now = at("2026-06-01 00:00:00.000");
    // The first value is the maximum age in seconds, 30 days or 2,592,000; the second is the quota
    // in bytes that the total is measured against.
    const RetentionRule rule{86'400.0 * 30, 1'000};
    // Start, size and completeness are fixed, so a case differs only in its end, its protection
    // and the total passed beside it.
    const auto segment = [&](std::optional<std::chrono::system_clock::time_point> end, bool protectedFlag) {
        return IndexedSegment{"p", "c", at("2026-01-01 00:00:00.000"), end, 10, true, protectedFlag};
    };
    struct Case {
        const char* name;
        IndexedSegment segment;
        std::int64_t total;
        bool expected;
    };
    // Thirty days before now is 2026-05-02 00:00. The cases around it pin down the limit: an age
    // of exactly 30 days is kept, one millisecond more is deleted.
    const auto exactlyOld = now - std::chrono::hours(24 * 30);
    // Being open or protected wins over quota and age. Otherwise either limit is enough, and both
    // are strict: a total of 1,001 deletes and 1,000 does not. The age cases use a total of 10 so
    // that the quota cannot decide them.
    const Case cases[] = {
        {"open, over quota", segment(std::nullopt, false), 5'000, false},
        {"protected, over quota and old", segment(exactlyOld - 1h, true), 5'000, false},
        {"over quota, young", segment(now - 1s, false), 1'001, true},
        {"at quota, young", segment(now - 1s, false), 1'000, false},
        {"exactly maximum age", segment(exactlyOld, false), 10, false},
        {"a millisecond older", segment(exactlyOld - 1ms, false), 10, true},
        {"ends in the future", segment(now + 1h, false), 10, false},
        {"clock extremes", segment(std::chrono::system_clock::time_point::min(), false), 10, true},
    };
    for (const auto& c : cases) {
        // The last case swaps in the latest possible now against the earliest possible end. Their
        // difference does not fit a 64-bit tick count; wrapped around it would be -1 and look
        // young, so the expected true requires an age computed without that overflow.
        EXPECT_EQ(
            rule.shouldDelete(
                c.segment,
                c.name == std::string("clock extremes") ? std::chrono::system_clock::time_point::max() : now,
                c.total),
            c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace zt
