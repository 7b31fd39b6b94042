/*
 * Runs the bookkeeping of recorded files, scene events and embeddings as SQL text over one owned
 * Database, with times stored as text and rows turned back into structs by the decode functions.
 * create must come first in practice, since it opens the store, migrates it and then sets up the
 * writer. Segments and events meet in the eventProtected flag: inserting an event marks segments
 * that have already ended, while finishing a segment looks for events that touch it. That flag
 * then steers the order in which retention offers rows for deletion. Embeddings follow finished
 * events with a cover, through a pending query, a store step and a streaming scan.
 */
#include "ZTStore/RecordingIndex.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/IndexDate.hpp"

namespace zt {

namespace {

using namespace std::chrono_literals;

// Widens an event's protection on both sides: insertSceneEvent subtracts it from the start and
// finishEvent adds it to the end. An event from 12:00:10 to 12:00:20 thus protects footage from
// 12:00:05 to 12:00:25.
constexpr auto protectionMargin = std::chrono::milliseconds(5000);

// The migrations of RecordingIndexSchema.sql, in order: each "-- migration: " line starts
// one; comment lines are dropped, the statements kept exactly as written.
std::vector<std::pair<std::string, std::string>> schemaMigrations() {
    // The include sits inside the initialiser, so the .inc file must hold a string literal and
    // nothing that ends the statement. Its text is part of the binary, and no schema file is read
    // at run time.
    constexpr std::string_view text =
#include "RecordingIndexSchema.sql.inc"
        ;
    // The trailing space belongs to the marker, and the rest of the line becomes the identifier
    // exactly as written. Changing a released identifier makes an existing database treat that
    // migration as not yet applied.
    constexpr std::string_view marker = "-- migration: ";
    std::vector<std::pair<std::string, std::string>> migrations;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline makes find return npos, which min clamps to the text size.
        // The step to end + 1 then passes the size and ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // Tested before the general "--" case, because a marker line is itself an SQL comment and
        // would otherwise be dropped.
        if (line.starts_with(marker)) {
            migrations.emplace_back(std::string(line.substr(marker.size())), std::string());
        } else if (!line.starts_with("--") && !migrations.empty()) {
            // Text ahead of the first marker belongs to no migration and is skipped. Only lines
            // with "--" in their first column count as comments here; an indented or trailing
            // comment stays in the statement text.
            migrations.back().second.append(line).append("\n");
        }
        at = end + 1;
    }
    // Strips the newline added after the last line and blank lines left before the next marker, so
    // spacing between migrations does not reach the registered SQL.
    for (auto& [identifier, sql] : migrations) {
        while (!sql.empty() && (sql.back() == '\n' || sql.back() == ' ')) sql.pop_back();
    }
    return migrations;
}

// 536870912 bytes is 512 MiB. create runs this only for a database on disk, as an in-memory one
// has no file to map.
constexpr std::string_view mmapSQL = "PRAGMA mmap_size = 536870912";
// A write to a table with triggers keeps a statement journal of every page it changes;
// with 32 KiB pages that passes SQLite's in-memory limit at once and costs a temporary
// file per statement. Set only after the migrations, so that building an index over a
// large archive still sorts through temporary files rather than memory.
constexpr std::string_view writerTempStoreSQL = "PRAGMA temp_store = MEMORY";
// A row that an INSERT OR REPLACE deletes then fires the delete trigger of the totals too.
constexpr std::string_view writerRecursiveTriggersSQL = "PRAGMA recursive_triggers = ON";

// Segments.
constexpr std::string_view beginSegmentSQL =
    "INSERT INTO recordingSegment (location, camera, path, start) VALUES (?, ?, ?, ?)\n"
    "ON CONFLICT (location, path) DO NOTHING";
// Works with or without an earlier beginSegment. When the row exists, only end, bytes and complete
// are replaced, so its camera, start and eventProtected keep their stored values; otherwise the
// whole row is inserted.
constexpr std::string_view finishSegmentSQL =
    "INSERT INTO recordingSegment (location, camera, path, start, end, bytes, complete)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT (location, path) DO UPDATE SET end = excluded.end,\n"
    "    bytes = excluded.bytes, complete = excluded.complete";
// "An event of the camera whose window begins before the file's end and is still
// open or ends after the file's start", split at the OR so each half is a short
// range of sceneEventProtectionEnd ("+" keeps the planner off the protectFrom index,
// which would walk every earlier event). Arguments: location, path, camera, end,
// camera, start, end.
constexpr std::string_view protectSegmentSQL =
    "UPDATE recordingSegment SET eventProtected = 1 WHERE location = ? AND path = ?\n"
    "  AND (EXISTS (SELECT 1 FROM sceneEvent WHERE camera = ? AND protectUntil IS NULL AND +protectFrom < "
    "?)\n"
    "    OR EXISTS (SELECT 1 FROM sceneEvent WHERE camera = ? AND protectUntil > ? AND +protectFrom < ?))";
constexpr std::string_view openSegmentsSQL =
    "SELECT * FROM recordingSegment WHERE location = ? AND end IS NULL ORDER BY start";
// The rows of "location = ? AND camera = ? AND end > ? AND start < ? ORDER BY
// start, path", found in two disjoint parts so both are bounded by an index:
// rows that start at most two hours before from, by the timeline index; and rows
// that start earlier yet end after from, which last over two hours and so sit in
// the small partial index of segments over one hour (or with unreadable dates).
// Arguments: location, camera, from, to, from - 2 h, then the same five again.
// Both parts come in index order by start; ties are ordered by path here, since
// SQLite's sort of the ties per start value costs more than the whole search.
constexpr std::string_view segmentsSQL =
    "SELECT * FROM recordingSegment WHERE location = ? AND camera = ?\n"
    "    AND end > ? AND start < ? AND start >= ?\n"
    "UNION ALL\n"
    "SELECT * FROM recordingSegment WHERE location = ? AND camera = ?\n"
    "    AND end > ? AND start < ? AND start < ?\n"
    "    AND end IS NOT NULL AND (julianday(end) - julianday(start) > 0.0416666666666667) IS NOT 0\n"
    "ORDER BY start";
// Must stay at least one hour, the length limit in the second half of segmentsSQL
// (0.0416666666666667 of a day). With 30 minutes, a 45-minute segment starting 40 minutes before
// the range would fall between the two halves and be lost.
constexpr auto shortSegmentLookback = std::chrono::hours(2);
// Compares camera, start, end and bytes with what the caller read earlier, so a row rewritten
// since the measurement matches nothing and keeps its newer values.
constexpr std::string_view markTruncatedSQL =
    "UPDATE recordingSegment SET bytes = ?, complete = 0\n"
    "WHERE location = ? AND path = ? AND camera = ? AND start = ? AND end = ? AND bytes = ?";
// One text per combination of the two options, so each is a plain range of
// recordingRetentionOrder read in its order (an OR of the options would hide the
// range from the planner). Arguments: location, then the cutoff when there is one,
// then limit and offset.
constexpr std::string_view retentionUnprotectedSQL =
    "SELECT * FROM recordingSegment WHERE location = ? AND eventProtected = 0 AND end IS NOT NULL\n"
    "ORDER BY eventProtected, end, path LIMIT ? OFFSET ?";
constexpr std::string_view retentionUnprotectedBeforeSQL =
    "SELECT * FROM recordingSegment WHERE location = ? AND eventProtected = 0 AND end IS NOT NULL\n"
    "    AND end < ?\n"
    "ORDER BY eventProtected, end, path LIMIT ? OFFSET ?";
// Sorting by eventProtected first offers unprotected segments, oldest end first, before any
// protected one. Path settles equal ends, which keeps the pages of LIMIT and OFFSET in a fixed
// order.
constexpr std::string_view retentionAllSQL =
    "SELECT * FROM recordingSegment WHERE location = ? AND end IS NOT NULL\n"
    "ORDER BY eventProtected, end, path LIMIT ? OFFSET ?";
// "+" keeps the planner off recordingRetention's end range: every row of the location
// before the cutoff would then be sorted for one page.
constexpr std::string_view retentionAllBeforeSQL =
    "SELECT * FROM recordingSegment WHERE location = ? AND end IS NOT NULL\n"
    "    AND +end < ?\n"
    "ORDER BY eventProtected, end, path LIMIT ? OFFSET ?";
// Kept by the triggers of recording-totals-v1; a location without a row has no segments.
constexpr std::string_view totalBytesSQL =
    "SELECT COALESCE((SELECT bytes FROM recordingTotal WHERE location = ?), 0)";
constexpr std::string_view deleteSegmentSQL = "DELETE FROM recordingSegment WHERE location = ? AND path = ?";

// Events.
constexpr std::string_view insertEventSQL =
    "INSERT INTO sceneEvent (id, camera, kind, started, protectFrom, x, y, width, height, confidence, "
    "cover)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A segment still open has a NULL end, fails "end > ?" and is not marked here. finishSegment
// checks it against the events once its end is known.
constexpr std::string_view protectEventSegmentsSQL =
    "UPDATE recordingSegment SET eventProtected = 1 WHERE camera = ? AND end > ? AND start <= ?";
// Replaces the cover together with its box and confidence, so the three always describe the same
// picture. With 0.80 stored, a new 0.80 changes nothing and 0.81 wins; a row without a cover
// accepts any confidence.
constexpr std::string_view updateCoverSQL =
    "UPDATE sceneEvent SET cover = ?, x = ?, y = ?, width = ?, height = ?, confidence = ?\n"
    "WHERE id = ? AND (cover IS NULL OR confidence < ?)";
// Has no test for an earlier finish, so finishing the same event again overwrites both times. An
// unknown id changes no row.
constexpr std::string_view finishEventSQL =
    "UPDATE sceneEvent SET finished = ?, protectUntil = ? WHERE id = ?";
constexpr std::string_view finishOpenEventsSQL =
    "UPDATE sceneEvent SET finished = ?, protectUntil = ? WHERE finished IS NULL";
// Both ends of the range are included, unlike filterClause, which leaves out its upper bound. The
// columns are listed by name and must cover all that IndexedSceneEvent::decode reads.
constexpr std::string_view eventsSQL =
    "SELECT id, camera, kind, started, finished, x, y, width, height, confidence, cover\n"
    "FROM sceneEvent WHERE started >= ? AND started <= ? ORDER BY started DESC LIMIT ?";
// Open events have a NULL finished, fail the comparison and so stay out of a sync until they end.
constexpr std::string_view syncPageSQL = "SELECT * FROM sceneEvent WHERE finished >= ?";
// "finished <= ?" (the cursor's time) is implied by the condition after it; it gives
// the index a two-sided range, where the OR alone makes the planner collect and
// sort every older finished event for each page.
constexpr std::string_view syncCursorSQL =
    " AND finished <= ? AND (finished < ? OR (finished = ? AND id < ?))";
// Must match the cursor condition: finished descending, then id descending for ties. After a page
// ending at 12:00 with id "b", the next one may hold 12:00 with "a" or 11:59 with any id, but not
// 12:00 with "c".
constexpr std::string_view syncOrderSQL = " ORDER BY finished DESC, id DESC LIMIT ?";

// Embeddings.
constexpr std::string_view pendingEmbeddingsSQL =
    "SELECT e.id, e.cover, e.x, e.y, e.width, e.height FROM sceneEvent e\n"
    "LEFT JOIN sceneEmbedding v ON v.event = e.id AND v.version = ?\n"
    "WHERE e.finished IS NOT NULL AND e.cover IS NOT NULL AND v.event IS NULL\n"
    "ORDER BY e.started DESC LIMIT ?";
// Selecting from sceneEvent means that an event deleted or still open stores nothing and raises no
// error. A second embedding for the event replaces the first, whatever its version; started,
// camera and kind are copied so that the scan can filter without a join.
constexpr std::string_view storeEmbeddingSQL =
    "INSERT INTO sceneEmbedding (event, version, started, camera, kind, cover, crop)\n"
    "SELECT id, ?, started, camera, kind, ?, ? FROM sceneEvent WHERE id = ? AND finished IS NOT NULL\n"
    "ON CONFLICT(event) DO UPDATE SET version = excluded.version, cover = excluded.cover, crop = "
    "excluded.crop";

// Times written and times compared go through this one format. The SQL compares them as text, so a
// second format in the same columns would break ranges and ordering.
SQLValue date(RecordingIndex::TimePoint value) {
    return SQLValue(IndexDate::format(value));
}
SQLValue date(const std::optional<RecordingIndex::TimePoint>& value) {
    return value ? date(*value) : SQLValue(nullptr);
}
SQLValue uuid(const UUID& value) {
    return SQLValue(value.toString());
}
// A missing value becomes NULL, not an empty blob. The "cover IS NULL" and "cover IS NOT NULL"
// tests in the statements depend on that difference.
SQLValue blob(const std::optional<ByteView>& value) {
    return value ? SQLValue::borrowedBlob(*value) : SQLValue(nullptr);
}
SQLValue blob(const std::optional<Bytes>& value) {
    return value ? SQLValue::borrowedBlob(ByteView(*value)) : SQLValue(nullptr);
}

// Three gives "?,?,?". Zero gives an empty text, so filterClause and eventsWithIDs deal with empty
// lists before calling it.
std::string placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += '?';
    }
    return text;
}

}  // namespace

// start must hold a date, while end may be NULL for a segment still being written. The queries
// feeding this use SELECT *, so they supply the columns without a list to maintain.
IndexedSegment IndexedSegment::decode(const Row& row) {
    return IndexedSegment{row.text("path"),
                          row.text("camera"),
                          row.date("start"),
                          row.optionalDate("end"),
                          row.int64("bytes"),
                          row.boolean("complete"),
                          row.boolean("eventProtected")};
}

// Serves both SELECT * queries and the explicit list in eventsSQL. A field added here must be
// added to that list as well.
IndexedSceneEvent IndexedSceneEvent::decode(const Row& row) {
    return IndexedSceneEvent{row.text("id"),
                             row.text("camera"),
                             row.text("kind"),
                             row.date("started"),
                             row.optionalDate("finished"),
                             row.real("x"),
                             row.real("y"),
                             row.real("width"),
                             row.real("height"),
                             row.real("confidence"),
                             row.optionalBlob("cover")};
}

SearchIndexJob SearchIndexJob::decode(const Row& row) {
    return SearchIndexJob{row.text("id"), row.blob("cover"), row.real("x"),
                          row.real("y"),  row.real("width"), row.real("height")};
}

std::string_view EmbeddingEventID::view() const {
    // Column 0 has to be the event id, which forEachEmbedding ensures by selecting it first. The
    // text is fetched before its size, so that the byte count belongs to the UTF-8 form; a NULL
    // column gives an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, 0));
    const int size = sqlite3_column_bytes(statement_, 0);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

Migrator RecordingIndex::migrator() {
    Migrator migrator;
    for (auto& [identifier, sql] : schemaMigrations()) migrator.registerMigration(identifier, sql);
    return migrator;
}

std::shared_ptr<RecordingIndex> RecordingIndex::create(const std::optional<std::filesystem::path>& file) {
    std::unique_ptr<Database> database;
    DatabaseConfiguration configuration;
    // Only a newly created file takes this page size. An existing one keeps its own, which is why
    // the actual size is read back below before choosing the migrations.
    configuration.pageSize = pageSize;
    configuration.journalSizeLimit = logSizeLimit;
    if (!file) {
        database = Database::openInMemory(std::move(configuration));
    } else {
        configuration.prepareDatabase.push_back([](Connection& connection) { connection.execute(mmapSQL); });
        database = Database::openPool(*file, std::move(configuration));
    }
    // Files made before the scan index with small pages keep their layout (see the schema).
    const auto filePageSize = database->read([](Connection& c) { return c.fetchInt64("PRAGMA page_size"); });
    // A file with 4096-byte pages gets all migrations but the scan index, and one with 32768-byte
    // pages gets the full list. If no size comes back, 0 selects the smaller list.
    if (filePageSize.value_or(0) < minimumScanIndexPageSize) {
        migrator().without(scanIndexMigration).migrate(*database);
    } else {
        migrator().migrate(*database);
    }
    // These settings belong to a connection and are not saved in the file, so each create applies
    // them again, through the connection that does the writing.
    database->write([](Connection& c) {
        c.execute(writerTempStoreSQL);
        c.execute(writerRecursiveTriggersSQL);
    });
    return std::make_shared<RecordingIndex>(std::move(database));
}

// Takes the database as it is, without migrating or configuring it. Callers that skip create must
// have done both.
RecordingIndex::RecordingIndex(std::unique_ptr<Database> database) : database_(std::move(database)) {}

// Segments.

void RecordingIndex::beginSegment(const UUID& location, const UUID& camera, const std::string& path,
                                  TimePoint start) const {
    // A repeated begin for the same location and path leaves the first row untouched, even if that
    // segment has finished since. A new row has no end, which is what openSegments looks for.
    database_->write([&](Connection& c) {
        c.execute(beginSegmentSQL, {uuid(location), uuid(camera), SQLValue(path), date(start)});
    });
}

void RecordingIndex::finishSegment(const UUID& location, const UUID& camera, const std::string& path,
                                   TimePoint start, TimePoint end, std::int64_t bytes, bool complete) const {
    // Both statements share one write, so the row never becomes visible as finished before its
    // protection has been worked out.
    database_->write([&](Connection& c) {
        c.execute(finishSegmentSQL,
                  {uuid(location), uuid(camera), SQLValue(path), date(start), date(end), bytes, complete});
        // Has to follow the upsert, because it updates that very row. Take an event started at
        // 12:00:10 and still open: its protectFrom is 12:00:05, so a file ending at 12:00:06 is
        // protected and one ending at 12:00:04 is not. The flag is only ever set here, not
        // cleared.
        c.execute(protectSegmentSQL, {uuid(location), SQLValue(path), uuid(camera), date(end), uuid(camera),
                                      date(start), date(end)});
    });
}

std::vector<IndexedSegment> RecordingIndex::openSegments(const UUID& location) const {
    return database_->read(
        [&](Connection& c) { return c.fetchAll<IndexedSegment>(openSegmentsSQL, {uuid(location)}); });
}

std::vector<IndexedSegment> RecordingIndex::segments(const UUID& location, const UUID& camera, TimePoint from,
                                                     TimePoint to) const {
    // Below the clock's range every stored date qualifies: the empty text sorts first.
    const SQLValue lowestStart =
        from.time_since_epoch() >= TimePoint::min().time_since_epoch() + shortSegmentLookback
            ? date(from - shortSegmentLookback)
            : SQLValue(std::string());
    // lowestStart is bound to ">=" in one half and "<" in the other, so no row can come back twice
    // from UNION ALL. For a range from 12:00 the split is at 10:00: a segment from 10:30 to 12:10
    // comes from the first half, one from 09:30 to 12:10 from the second. Segments that merely
    // touch the range, and open ones, are left out.
    auto rows = database_->read([&](Connection& c) {
        return c.fetchAll<IndexedSegment>(
            segmentsSQL, {uuid(location), uuid(camera), date(from), date(to), lowestStart, uuid(location),
                          uuid(camera), date(from), date(to), lowestStart});
    });
    // Stored start text orders as the dates do; paths compare bytewise as SQLite's BINARY collation does.
    std::sort(rows.begin(), rows.end(), [](const IndexedSegment& a, const IndexedSegment& b) {
        return a.start != b.start ? a.start < b.start : a.path < b.path;
    });
    return rows;
}

void RecordingIndex::markTruncated(
    const UUID& location, const std::vector<std::pair<IndexedSegment, std::int64_t>>& measured) const {
    if (measured.empty()) return;
    database_->write([&](Connection& c) {
        // One prepared statement serves the whole list inside a single write, with new values
        // bound for each row.
        auto statement = c.cachedStatement(markTruncatedSQL);
        StatementResetGuard guard(*statement);
        const SQLValue locationText = uuid(location);
        for (const auto& [segment, size] : measured) {
            // Skips a negative size, a size equal to the recorded one and a segment without an
            // end, so only a real difference on a finished file clears complete.
            if (size < 0 || size == segment.bytes || !segment.end) continue;
            statement->bind({size, locationText, SQLValue(segment.path), SQLValue(segment.camera),
                             date(segment.start), date(segment.end), segment.bytes});
            statement->run();
        }
    });
}

// Each text fixes its own number of placeholders, so the cutoff flag must agree with the arguments
// that retentionCandidates binds.
std::string_view RecordingIndex::retentionCandidatesSQL(bool includeProtected, bool cutoff) {
    if (includeProtected) return cutoff ? retentionAllBeforeSQL : retentionAllSQL;
    return cutoff ? retentionUnprotectedBeforeSQL : retentionUnprotectedSQL;
}

std::vector<IndexedSegment> RecordingIndex::retentionCandidates(const UUID& location, bool includeProtected,
                                                                std::optional<TimePoint> cutoff,
                                                                std::int64_t limit,
                                                                std::int64_t offset) const {
    // Pushed in placeholder order: location, cutoff if given, limit, offset. The offset counts
    // rows present at the time of the call, so a caller that deletes the first 100 rows and then
    // asks for offset 100 passes over the 100 that moved up.
    SQLArguments arguments{uuid(location)};
    if (cutoff) arguments.push_back(date(*cutoff));
    arguments.emplace_back(limit);
    arguments.emplace_back(offset);
    const std::string_view sql = retentionCandidatesSQL(includeProtected, cutoff.has_value());
    return database_->read([&](Connection& c) { return c.fetchAll<IndexedSegment>(sql, arguments); });
}

// Reads one maintained row instead of summing the segments, so its cost does not grow with the
// archive. It is right only as long as deletes and replacements fire the triggers.
std::int64_t RecordingIndex::totalBytes(const UUID& location) const {
    return database_->read(
        [&](Connection& c) { return c.fetchInt64(totalBytesSQL, {uuid(location)}).value_or(0); });
}

void RecordingIndex::deleteSegment(const UUID& location, const std::string& path) const {
    database_->write([&](Connection& c) { c.execute(deleteSegmentSQL, {uuid(location), SQLValue(path)}); });
}

void RecordingIndex::deleteSegments(const UUID& location, const std::vector<std::string>& paths) const {
    // An empty list returns before taking the writer. Paths that are repeated or unknown match no
    // row and do no harm.
    if (paths.empty()) return;
    database_->write([&](Connection& c) {
        for (const auto& path : paths) c.execute(deleteSegmentSQL, {uuid(location), SQLValue(path)});
    });
}

bool RecordingIndex::compactLog() const {
    return database_->truncateLog(compactionWait);
}

// Events.

void RecordingIndex::insertSceneEvent(const IndexedSceneEvent& event) const {
    // The event's own finished value is not written by the insert, so a new row always starts
    // open, with no protectUntil.
    const TimePoint protectFrom = IndexDate::shifted(event.started, -protectionMargin);
    database_->write([&](Connection& c) {
        c.execute(insertEventSQL, {SQLValue(event.id), SQLValue(event.camera), SQLValue(event.kind),
                                   date(event.started), date(protectFrom), event.x, event.y, event.width,
                                   event.height, event.confidence, blob(event.cover)});
        // For a start at 12:00:10 this marks the camera's finished segments that end after
        // 12:00:05 and begin no later than 12:00:10. It shares the write with the insert, so an
        // event is not stored without its protection.
        c.execute(protectEventSegmentsSQL, {SQLValue(event.camera), date(protectFrom), date(event.started)});
    });
}

void RecordingIndex::updateCover(const IndexedSceneEvent& event) const {
    // Without a new picture nothing is updated, not even the box or confidence, which would then
    // describe a different frame from the stored cover.
    if (!event.cover) return;
    database_->write([&](Connection& c) {
        // Confidence is bound twice: first as the new value, last as the one that must exceed the
        // stored value.
        c.execute(updateCoverSQL, {blob(event.cover), event.x, event.y, event.width, event.height,
                                   event.confidence, SQLValue(event.id), event.confidence});
    });
}

void RecordingIndex::finishEvent(const UUID& id, TimePoint finished) const {
    // Segments need no update here. One that finished during the event was marked because
    // protectUntil was still NULL, and one that finishes later is compared with the time set now.
    const TimePoint protectUntil = IndexDate::shifted(finished, protectionMargin);
    database_->write([&](Connection& c) {
        c.execute(finishEventSQL, {date(finished), date(protectUntil), uuid(id)});
    });
}

void RecordingIndex::finishOpenEvents(TimePoint now) const {
    // The same time goes into finished and protectUntil, so events closed this way get no margin
    // after their end.
    database_->write([&](Connection& c) { c.execute(finishOpenEventsSQL, {date(now), date(now)}); });
}

std::vector<IndexedSceneEvent> RecordingIndex::events(TimePoint from, TimePoint to,
                                                      std::int64_t limit) const {
    return database_->read([&](Connection& c) {
        return c.fetchAll<IndexedSceneEvent>(eventsSQL, {date(from), date(to), limit});
    });
}

std::vector<IndexedSceneEvent> RecordingIndex::syncPage(TimePoint since,
                                                        std::optional<TimePoint> cursorFinished,
                                                        std::optional<UUID> cursorID,
                                                        std::int64_t limit) const {
    return syncPageAfterText(since, cursorFinished,
                             cursorID ? std::optional<std::string>(cursorID->toString()) : std::nullopt,
                             limit);
}

std::vector<IndexedSceneEvent> RecordingIndex::syncPageAfterText(TimePoint since,
                                                                 std::optional<TimePoint> cursorFinished,
                                                                 std::optional<std::string> cursorIDText,
                                                                 std::int64_t limit) const {
    std::string sql(syncPageSQL);
    SQLArguments arguments{date(since)};
    // Both halves of the cursor are needed; with only one of them the query starts again from the
    // newest finished event.
    if (cursorFinished && cursorIDText) {
        sql += syncCursorSQL;
        // The time is bound three times, for the index bound, the earlier-than test and the tie
        // test, followed by the id that decides the tie.
        arguments.push_back(date(cursorFinished));
        arguments.push_back(date(cursorFinished));
        arguments.push_back(date(cursorFinished));
        arguments.emplace_back(*cursorIDText);
    }
    sql += syncOrderSQL;
    arguments.emplace_back(limit);
    return database_->read([&](Connection& c) { return c.fetchAll<IndexedSceneEvent>(sql, arguments); });
}

// Embeddings.

std::vector<SearchIndexJob> RecordingIndex::pendingEmbeddings(const std::string& version,
                                                              std::int64_t limit) const {
    // The version is part of the join, so an event embedded only under another version still
    // counts as pending: with "a" stored, asking for "b" returns it. A stored row of the right
    // version ends that, even if its cover and crop are both NULL.
    return database_->read([&](Connection& c) {
        return c.fetchAll<SearchIndexJob>(pendingEmbeddingsSQL, {SQLValue(version), limit});
    });
}

void RecordingIndex::storeEmbedding(const std::string& eventID, const std::string& version,
                                    std::optional<ByteView> cover, std::optional<ByteView> crop) const {
    database_->write([&](Connection& c) {
        c.execute(storeEmbeddingSQL, {SQLValue(version), blob(cover), blob(crop), SQLValue(eventID)});
    });
}

EventFilterClause RecordingIndex::filterClause(TimePoint from, TimePoint to,
                                               const std::vector<std::string>& kinds,
                                               const std::vector<UUID>& cameras) {
    // The upper bound is excluded, so adjoining ranges do not share an event. Arguments are added
    // in the order of their placeholders: two kinds and one camera give "e.kind IN (?,?)",
    // "e.camera IN (?)" and five values in total.
    EventFilterClause clause{"e.started >= ? AND e.started < ?", {date(from), date(to)}};
    // An empty list adds no condition and therefore admits all kinds, rather than none; the
    // cameras below work the same way.
    if (!kinds.empty()) {
        clause.sql += " AND e.kind IN (" + placeholders(kinds.size()) + ")";
        for (const auto& kind : kinds) clause.arguments.emplace_back(kind);
    }
    if (!cameras.empty()) {
        clause.sql += " AND e.camera IN (" + placeholders(cameras.size()) + ")";
        for (const auto& camera : cameras) clause.arguments.push_back(uuid(camera));
    }
    return clause;
}

void RecordingIndex::forEachEmbedding(TimePoint from, TimePoint to, const std::vector<std::string>& kinds,
                                      const std::vector<UUID>& cameras, const std::string& version,
                                      EmbeddingBody body) const {
    const EventFilterClause filter = filterClause(from, to, kinds, cameras);
    // The alias "e" names sceneEmbedding here and sceneEvent in recentEvents. Both have started,
    // camera and kind, which lets one filter serve both.
    const std::string sql =
        "SELECT e.event, e.cover, e.crop FROM sceneEmbedding e\nWHERE e.version = ? AND " + filter.sql +
        " AND (e.cover IS NOT NULL OR e.crop IS NOT NULL)\nORDER BY e.started DESC";
    // The version goes first because its placeholder stands ahead of the filter's.
    SQLArguments arguments{SQLValue(version)};
    arguments.insert(arguments.end(), filter.arguments.begin(), filter.arguments.end());

    database_->read([&](Connection& c) {
        Statement statement = c.prepare(sql);
        StatementResetGuard guard(statement);
        statement.bind(arguments);
        sqlite3_stmt* handle = statement.handle();
        // Built once for the scan: it holds the statement, not a row, and so gives the id of
        // whichever row was stepped to last.
        const EmbeddingEventID id(handle);
        while (true) {
            const int rc = sqlite3_step(handle);
            if (rc == SQLITE_DONE) return;
            if (rc != SQLITE_ROW) {
                // The extended code tells more than the step result, which stands in only when the
                // connection reports 0. It is read straight away, before another call on the
                // connection can replace it.
                const int code = sqlite3_extended_errcode(c.handle());
                throw DatabaseError(code ? code : rc, "Reading event embeddings failed", sql);
            }
            // The pointers belong to SQLite and last until the next step, so body must copy
            // whatever it wants to keep. Nothing is copied here, however many rows the scan
            // passes.
            const auto* cover = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle, 1));
            const auto coverSize = static_cast<std::size_t>(sqlite3_column_bytes(handle, 1));
            const auto* crop = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle, 2));
            const auto cropSize = static_cast<std::size_t>(sqlite3_column_bytes(handle, 2));
            body(id, cover ? ByteView(cover, coverSize) : ByteView(),
                 crop ? ByteView(crop, cropSize) : ByteView());
        }
    });
}

std::vector<IndexedSceneEvent> RecordingIndex::recentEvents(TimePoint from, TimePoint to,
                                                            const std::vector<std::string>& kinds,
                                                            const std::vector<UUID>& cameras,
                                                            std::int64_t limit) const {
    // The filter does not look at finished, so events still in progress are returned too.
    const EventFilterClause filter = filterClause(from, to, kinds, cameras);
    const std::string sql =
        "SELECT e.* FROM sceneEvent e WHERE " + filter.sql + " ORDER BY e.started DESC LIMIT ?";
    SQLArguments arguments = filter.arguments;
    arguments.emplace_back(limit);
    return database_->read([&](Connection& c) { return c.fetchAll<IndexedSceneEvent>(sql, arguments); });
}

std::vector<IndexedSceneEvent> RecordingIndex::eventsWithIDs(const std::vector<UUID>& ids) const {
    if (ids.empty()) return {};
    const std::string sql = "SELECT * FROM sceneEvent WHERE id IN (" + placeholders(ids.size()) + ")";
    SQLArguments arguments;
    arguments.reserve(ids.size());
    for (const auto& id : ids) arguments.push_back(uuid(id));
    // An IN query yields each row once and in no promised order, so the rows are gathered by id
    // first and arranged afterwards.
    const auto found = database_->read([&](Connection& c) {
        Statement statement = c.prepare(sql);
        StatementResetGuard guard(statement);
        statement.bind(arguments);
        std::unordered_map<std::string, IndexedSceneEvent> byID;
        const Row row(statement);
        while (statement.step()) {
            IndexedSceneEvent event = IndexedSceneEvent::decode(row);
            // The key is copied out beforehand, because the event holding it is moved into the map
            // in the next call.
            std::string key = event.id;
            byID.insert_or_assign(std::move(key), std::move(event));
        }
        return byID;
    });
    std::vector<IndexedSceneEvent> ordered;
    for (const auto& id : ids) {
        // Looks up the same toString form that uuid() bound to the query. The event is copied
        // rather than moved, so an id listed twice finds it again.
        if (auto hit = found.find(id.toString()); hit != found.end()) ordered.push_back(hit->second);
    }
    return ordered;
}

}  // namespace zt
