// The recording and event index: one SQLite database of segment files, scene
// events and their appearance embeddings. Thread-safe; every operation is
// synchronous and blocks on the access layer (writes one at a time, reads on
// up to five readers alongside). Every value reaches SQL as a bound argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/FunctionRef.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTStore/Database.hpp"
#include "ZTStore/IndexedSceneEvent.hpp"
#include "ZTStore/IndexedSegment.hpp"
#include "ZTStore/Migrator.hpp"
#include "ZTStore/SQLValue.hpp"

struct sqlite3_stmt;

namespace zt {

// The event id of the current embedding row, made into text only when asked for.
class EmbeddingEventID {
  public:
    explicit EmbeddingEventID(sqlite3_stmt* statement) : statement_(statement) {}
    std::string operator()() const { return std::string(view()); }
    // Valid only during the body call.
    std::string_view view() const;

  private:
    sqlite3_stmt* statement_;
};

// A condition on an event table aliased "e", with the values for its placeholders.
struct EventFilterClause {
    std::string sql;
    SQLArguments arguments;
};

class RecordingIndex final {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    // Views valid only during the call; an empty view for a NULL or empty column.
    using EmbeddingBody = FunctionRef<void(const EmbeddingEventID& id, ByteView cover, ByteView crop)>;

    // With a file: a pool on it (created when missing; its folder must exist).
    // Without: a private in-memory database. Then the migrations run.
    // Throws DatabaseError.
    static std::shared_ptr<RecordingIndex> create(const std::optional<std::filesystem::path>& file);

    // The migrations this version registers, in order.
    static Migrator migrator();
    // New files get pages large enough for a whole embedding row in an index entry.
    static constexpr int pageSize = 32768;
    static constexpr std::int64_t minimumScanIndexPageSize = 16384;
    static constexpr std::string_view scanIndexMigration = "scene-search-scan-v1";

    Database& database() const { return *database_; }

    // Segments.
    void beginSegment(const UUID& location, const UUID& camera, const std::string& path,
                      TimePoint start) const;
    void finishSegment(const UUID& location, const UUID& camera, const std::string& path, TimePoint start,
                       TimePoint end, std::int64_t bytes, bool complete) const;
    std::vector<IndexedSegment> openSegments(const UUID& location) const;
    std::vector<IndexedSegment> segments(const UUID& location, const UUID& camera, TimePoint from,
                                         TimePoint to) const;
    void markTruncated(const UUID& location,
                       const std::vector<std::pair<IndexedSegment, std::int64_t>>& measured) const;
    std::vector<IndexedSegment> retentionCandidates(const UUID& location, bool includeProtected,
                                                    std::optional<TimePoint> cutoff, std::int64_t limit,
                                                    std::int64_t offset) const;
    // The statement retentionCandidates runs for that combination of its options.
    static std::string_view retentionCandidatesSQL(bool includeProtected, bool cutoff);
    // The sum of bytes over every row of the location, open and protected ones included.
    std::int64_t totalBytes(const UUID& location) const;
    void deleteSegment(const UUID& location, const std::string& path) const;
    // Every row named, in one transaction: a pass that deletes thousands writes a few
    // transactions' worth of log, not one per row.
    void deleteSegments(const UUID& location, const std::vector<std::string>& paths) const;
    // After a pass that deleted rows: the log goes back into the file and is emptied, so it
    // never keeps the pass's size on the disk being freed. Readers are waited for only briefly.
    bool compactLog() const;
    // What the WAL file is cut back to whenever it starts over.
    static constexpr std::int64_t logSizeLimit = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds compactionWait{250};

    // Events.
    void insertSceneEvent(const IndexedSceneEvent& event) const;
    void updateCover(const IndexedSceneEvent& event) const;
    void finishEvent(const UUID& id, TimePoint finished) const;
    void finishOpenEvents(TimePoint now) const;
    std::vector<IndexedSceneEvent> events(TimePoint from, TimePoint to, std::int64_t limit) const;
    std::vector<IndexedSceneEvent> syncPage(TimePoint since, std::optional<TimePoint> cursorFinished,
                                            std::optional<UUID> cursorID, std::int64_t limit) const;
    // The same with the cursor's id as stored text (a row whose id is no UUID can be a cursor).
    std::vector<IndexedSceneEvent> syncPageAfterText(TimePoint since, std::optional<TimePoint> cursorFinished,
                                                     std::optional<std::string> cursorIDText,
                                                     std::int64_t limit) const;

    // Embeddings.
    std::vector<SearchIndexJob> pendingEmbeddings(const std::string& version, std::int64_t limit) const;
    void storeEmbedding(const std::string& eventID, const std::string& version, std::optional<ByteView> cover,
                        std::optional<ByteView> crop) const;
    // Holds one reader for the whole scan; writes meanwhile are not seen. Rows
    // newest event start first. A failed step throws DatabaseError with its code
    // and "Reading event embeddings failed"; an error from body passes through.
    void forEachEmbedding(TimePoint from, TimePoint to, const std::vector<std::string>& kinds,
                          const std::vector<UUID>& cameras, const std::string& version,
                          EmbeddingBody body) const;
    std::vector<IndexedSceneEvent> recentEvents(TimePoint from, TimePoint to,
                                                const std::vector<std::string>& kinds,
                                                const std::vector<UUID>& cameras, std::int64_t limit) const;
    // In the order of ids; missing ids skipped, repeated ids repeated.
    std::vector<IndexedSceneEvent> eventsWithIDs(const std::vector<UUID>& ids) const;

    static EventFilterClause filterClause(TimePoint from, TimePoint to, const std::vector<std::string>& kinds,
                                          const std::vector<UUID>& cameras);

    explicit RecordingIndex(std::unique_ptr<Database> database);

  private:
    const std::unique_ptr<Database> database_;
};

}  // namespace zt
