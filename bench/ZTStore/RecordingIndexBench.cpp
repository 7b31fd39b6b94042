// The recording index at the size of a year: 16 cameras of 60-second segments
// (8.4 million rows), a million scene events and 100,000 embedding rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string_view>
#include <tuple>
#include <vector>

#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/IndexDate.hpp"
#include "ZTStore/RecordingIndex.hpp"
#include "common/Figure.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TimePoint = std::chrono::system_clock::time_point;
using zt::IndexDate;
using zt::RecordingIndex;
using zt::UUID;

// Fills a temporary SQLite file with a synthetic year of recordings, then times the index's
// queries, scans and writes on it, some of them beside hand-written SQL for the same work. The
// camera ids are a global that must be filled before either file is built, because rows refer to
// cameras by their position in it. Reads are timed first, since the write timings add rows after
// the end of the year. Embedding scans are set against a memcpy of equally many bytes. A
// command-line switch skips the year file, and two environment variables add comparisons of other
// ways to read and lay out the embeddings.
constexpr int cameraCount = 16;
// 525,600 minutes; with 16 cameras and one segment per minute that makes 8,409,600 rows.
constexpr int minutesPerYear = 365 * 24 * 60;
constexpr int eventCount = 1'000'000;
constexpr int embeddingCount = 100'000;
// 1,536 bytes for each vector. A row holds two of them, so 100,000 rows carry 307.2 MB of vector
// data.
constexpr std::size_t embeddingBytes = 768 * 2;  // half precision
const std::string modelVersion = "siglip2-768-fp16";
const TimePoint base = *IndexDate::parse("2026-01-01 00:00:00.000");
// The end of the synthetic year, not the clock of the machine. Queries for the last day or the
// last 30 days are relative to it and so find the same span of data whenever the benchmark runs.
const TimePoint now = base + std::chrono::minutes(minutesPerYear);

const UUID location = *UUID::parse("00000000-0000-0000-0000-000000000001");
// Empty until the main function fills it. Both file builders and the queries index it directly, so
// it must hold cameraCount ids before any of them runs.
std::vector<UUID> cameras;

// Ends the process on any result other than OK, DONE or ROW, which is why the callers carry on
// without testing for failure. Prepare, step and exec results can all go through it.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The text may hold several statements separated by semicolons; sqlite3_exec runs them in turn.
// The layouts further down rely on this.
void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as the result of
// IndexDate::format can be passed. Parameter numbers start at 1.
void bindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string segmentPath(const std::string& camera, TimePoint start) {
    // camera/yyyy/MM/dd/HH/mm-ss.mp4 from the stored date text.
    const std::string d = IndexDate::format(start);
    // The cuts rely on the fixed width of the date text. For "2026-03-07 09:41:00.000" the pieces
    // at 0, 5, 8, 11, 14 and 17 give 2026/03/07/09/41-00.mp4 below the camera's folder.
    std::string path = camera;
    path += '/';
    path.append(d, 0, 4);
    path += '/';
    path.append(d, 5, 2);
    path += '/';
    path.append(d, 8, 2);
    path += '/';
    path.append(d, 11, 2);
    path += '/';
    path.append(d, 14, 2);
    path += '-';
    path.append(d, 17, 2);
    path += ".mp4";
    return path;
}

// Just the random part of an event: a position in `cameras` and a start. The finish, 20 s later,
// and the protection window from 5 s before to 25 s after the start are derived where they are
// needed.
struct Event {
    int camera;
    TimePoint started;
};

// Builds the year in one transaction through prepared statements, with the
// journal off: the schema comes from the index's own migrations.
void buildYear(const std::filesystem::path& file) {
    { RecordingIndex::create(file); }
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open");
    // WAL mode is stored in the file, so the file is first taken back to a rollback journal and
    // that journal is then switched off. This has to happen before BEGIN, as the journal mode
    // cannot change inside a transaction. Without a journal nothing can be rolled back; a failed
    // insert ends the program, so the half-built file is not used.
    exec(db, "PRAGMA journal_mode = DELETE");
    exec(db, "PRAGMA journal_mode = OFF");
    exec(db, "PRAGMA synchronous = OFF");
    // A negative size counts KiB: 1,048,576 KiB is a page cache of 1 GiB.
    exec(db, "PRAGMA cache_size = -1048576");
    // Lets SQLite's sorter use helper threads, which pays when the indexes are made again over
    // millions of rows.
    exec(db, "PRAGMA threads = 4");
    exec(db, "BEGIN");
    // Indexes are dropped and then made again from their own stored SQL: sorting
    // once is much faster than growing nine B-trees row by row.
    std::vector<std::string> indexSQL;
    {
        sqlite3_stmt* list = nullptr;
        // Indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints have no SQL text and
        // cannot be dropped, so the condition on `sql` leaves them in place.
        check(sqlite3_prepare_v2(
                  db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL", -1,
                  &list, nullptr),
              db, "list indexes");
        // The names are gathered first and the drops wait until the listing statement is
        // finalized, because SQLite refuses to drop an index while a query is still running on the
        // connection.
        std::vector<std::string> names;
        while (sqlite3_step(list) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
            indexSQL.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
        }
        sqlite3_finalize(list);
        for (const auto& name : names) exec(db, ("DROP INDEX " + name).c_str());
    }

    // The fixed seed gives the same cameras, start times and vector bytes in each run; the event
    // ids are random and differ.
    std::mt19937_64 random(7);
    std::vector<Event> events(eventCount);
    for (auto& e : events) {
        e.camera = static_cast<int>(random() % cameraCount);
        // Starts are spread by the millisecond but end one minute before the year does, so the
        // window up to 25 s after the start stays inside it. The 64-bit factor is needed: 525,600
        // times 60,000 is about 31.5 billion, too large for an int.
        e.started =
            base + std::chrono::milliseconds(random() % (std::int64_t{minutesPerYear} * 60'000 - 60'000));
    }
    // Time order matters below, where the last events of this list are taken as the newest ones
    // and given embeddings.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.started < b.started; });
    // Minutes protected by an event window (start - 5 s … finish + 5 s, events last 20 s).
    std::vector<std::vector<bool>> protectedMinute(cameraCount, std::vector<bool>(minutesPerYear + 1));
    for (const auto& e : events) {
        // Minutes are counted from the start of the year. An event at 10:00:02 on the first day
        // has a window from 09:59:57 to 10:00:27, so minutes 599 and 600 are both marked. A window
        // that begins before the year is clamped to minute 0.
        const auto from = std::chrono::duration_cast<std::chrono::minutes>(e.started - 5s - base).count();
        const auto to = std::chrono::duration_cast<std::chrono::minutes>(e.started + 25s - base).count();
        for (auto m = std::max<std::int64_t>(0, from); m <= to && m <= minutesPerYear; ++m) {
            protectedMinute[static_cast<std::size_t>(e.camera)][static_cast<std::size_t>(m)] = true;
        }
    }

    std::vector<std::string> cameraText;
    // The ids are turned into text once here, not again for each of the millions of rows.
    for (const auto& c : cameras) cameraText.push_back(c.toString());
    const std::string locationText = location.toString();

    sqlite3_stmt* segment = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO recordingSegment (location, path, camera, start, end, bytes, complete,"
              " eventProtected) VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
              -1, &segment, nullptr),
          db, "prepare segment");
    // Minute outside, camera inside: rows go in by time with the 16 cameras side by side, as if
    // all were recording at once. Consecutive segments of one camera are therefore sixteen inserts
    // apart. The two date texts are shared by the whole minute.
    for (int m = 0; m < minutesPerYear; ++m) {
        const TimePoint start = base + std::chrono::minutes(m);
        const std::string startText = IndexDate::format(start);
        const std::string endText = IndexDate::format(start + 60s);
        for (int c = 0; c < cameraCount; ++c) {
            // A statement that has been stepped must be reset before it takes new values; on the
            // fresh statement of the first pass the reset does nothing.
            sqlite3_reset(segment);
            bindText(segment, 1, locationText);
            bindText(segment, 2, segmentPath(cameraText[static_cast<std::size_t>(c)], start));
            bindText(segment, 3, cameraText[static_cast<std::size_t>(c)]);
            bindText(segment, 4, startText);
            bindText(segment, 5, endText);
            sqlite3_bind_int64(segment, 6, 30'000'000 + (m * 7919 + c) % 4'000'000);
            sqlite3_bind_int(
                segment, 7,
                protectedMinute[static_cast<std::size_t>(c)][static_cast<std::size_t>(m)] ? 1 : 0);
            check(sqlite3_step(segment), db, "insert segment");
        }
    }
    sqlite3_finalize(segment);

    sqlite3_stmt* event = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO sceneEvent (id, camera, kind, started, finished, protectFrom, protectUntil,"
              " x, y, width, height, confidence) VALUES (?, ?, ?, ?, ?, ?, ?, 0.1, 0.2, 0.3, 0.4, ?)",
              -1, &event, nullptr),
          db, "prepare event");
    sqlite3_stmt* embedding = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO sceneEmbedding (event, version, started, camera, kind, cover, crop)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &embedding, nullptr),
          db, "prepare embedding");
    const char* kinds[] = {"person", "vehicle", "pet", "vehicleDeparture"};
    std::vector<std::uint8_t> vector(embeddingBytes);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        const std::string id = UUID::random().toString();
        const std::string started = IndexDate::format(e.started);
        const char* kind = kinds[i % 4];
        sqlite3_reset(event);
        bindText(event, 1, id);
        bindText(event, 2, cameraText[static_cast<std::size_t>(e.camera)]);
        // The kinds are string literals that outlive the statement, so SQLITE_STATIC spares the
        // copy that bindText would make.
        sqlite3_bind_text(event, 3, kind, -1, SQLITE_STATIC);
        bindText(event, 4, started);
        bindText(event, 5, IndexDate::format(e.started + 20s));
        bindText(event, 6, IndexDate::format(e.started - 5s));
        bindText(event, 7, IndexDate::format(e.started + 25s));
        // Cycles through 0.50 to 0.99 in steps of 0.01, repeating every 50 events.
        sqlite3_bind_double(event, 8, 0.5 + static_cast<double>(i % 50) / 100.0);
        check(sqlite3_step(event), db, "insert event");
        // Events 900,000 to 999,999 get an embedding. As the list is sorted by start, these are
        // the newest tenth, roughly the last 36 days of the year.
        if (i >= events.size() - embeddingCount) {
            sqlite3_reset(embedding);
            bindText(embedding, 1, id);
            bindText(embedding, 2, modelVersion);
            bindText(embedding, 3, started);
            bindText(embedding, 4, cameraText[static_cast<std::size_t>(e.camera)]);
            sqlite3_bind_text(embedding, 5, kind, -1, SQLITE_STATIC);
            for (auto& b : vector) b = static_cast<std::uint8_t>(random());
            // The copy made by SQLITE_TRANSIENT is essential here: the same buffer is filled again
            // for the crop before the row is inserted, and without a copy both columns would hold
            // the crop's bytes.
            sqlite3_bind_blob(embedding, 6, vector.data(), static_cast<int>(vector.size()), SQLITE_TRANSIENT);
            for (auto& b : vector) b = static_cast<std::uint8_t>(random());
            sqlite3_bind_blob(embedding, 7, vector.data(), static_cast<int>(vector.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(embedding), db, "insert embedding");
        }
    }
    sqlite3_finalize(event);
    sqlite3_finalize(embedding);
    // Runs after the last insert, so each index is built by one sort over the complete table, and
    // inside the same transaction as the rows.
    for (const auto& sql : indexSQL) exec(db, sql.c_str());
    exec(db, "COMMIT");
    // Has to follow COMMIT, as the journal mode cannot change within a transaction. The setting
    // stays in the file for the connections that open it next.
    exec(db, "PRAGMA journal_mode = WAL");
    sqlite3_close(db);
}

// An index of 100,000 finished events, each with a cover and a crop embedding:
// the embedding table alone, small enough to lie inside the 512 MiB read map.
void buildEmbeddings(const std::filesystem::path& file) {
    // Goes through the index's own connection instead of a raw handle, so the file keeps the page
    // size and indexes that it was created with.
    auto index = RecordingIndex::create(file);
    std::mt19937_64 random(11);
    std::vector<std::uint8_t> cover(embeddingBytes), crop(embeddingBytes);
    const char* kinds[] = {"person", "vehicle", "pet", "vehicleDeparture"};
    // All rows are written in a single call, which avoids a commit per row.
    index->database().write([&](zt::Connection& c) {
        auto event = c.cachedStatement(
            "INSERT INTO sceneEvent (id, camera, kind, started, finished, protectFrom, protectUntil,"
            " x, y, width, height, confidence) VALUES (?, ?, ?, ?, ?, ?, ?, 0.1, 0.2, 0.3, 0.4, 0.9)");
        auto embedding = c.cachedStatement(
            "INSERT INTO sceneEmbedding (event, version, started, camera, kind, cover, crop) VALUES (?, ?, "
            "?, ?, ?, ?, ?)");
        for (int i = 0; i < embeddingCount; ++i) {
            const std::string id = UUID::random().toString();
            // One event every five minutes: 100,000 of them span 30,000,000 s, about 347 days, so
            // all starts fall inside the synthetic year.
            const TimePoint started = base + std::chrono::seconds(i * 300);
            const std::string camera = cameras[static_cast<std::size_t>(i % cameraCount)].toString();
            event->bind({id, camera, kinds[i % 4], IndexDate::format(started),
                         IndexDate::format(started + 20s), IndexDate::format(started - 5s),
                         IndexDate::format(started + 25s)});
            event->run();
            for (auto& b : cover) b = static_cast<std::uint8_t>(random());
            for (auto& b : crop) b = static_cast<std::uint8_t>(random());
            // The two blobs are views of `cover` and `crop`. Those buffers live outside the lambda
            // and are refilled after the row has been run, so the bytes stay put while the insert
            // reads them.
            embedding->bind({id, modelVersion, IndexDate::format(started), camera, kinds[i % 4],
                             zt::SQLValue::borrowedBlob(zt::ByteView(cover)),
                             zt::SQLValue::borrowedBlob(zt::ByteView(crop))});
            embedding->run();
        }
        // Leaves neither statement active on the connection when the write ends.
        event->reset();
        embedding->reset();
    });
}

// Holds one time per run, but the bytes and rows of the latest run alone. The checksum is carried
// on from run to run, so three runs over the same rows give three times the sum, modulo 2^64.
struct Scan {
    std::vector<double> ms;
    std::size_t bytes = 0, rows = 0;
    std::uint64_t checksum = 0;
};

// The search's full scan: every row's cover and crop read in place, summed as words.
Scan scanEmbeddings(RecordingIndex& index, int runs) {
    Scan scan;
    for (int run = 0; run < runs; ++run) {
        scan.bytes = scan.rows = 0;
        const auto t0 = Clock::now();
        // A day is added at both ends so that no row is lost at the edges of the year.
        index.forEachEmbedding(base - 24h, now + 24h, {}, {}, modelVersion,
                               [&](const zt::EmbeddingEventID&, zt::ByteView cover, zt::ByteView crop) {
                                   std::uint64_t sum = 0;
                                   for (const auto part : {cover, crop}) {
                                       // Reads whole 8-byte words; a shorter rest would be
                                       // skipped, but 1,536 bytes are exactly 192 words. Touching
                                       // all the data is the point, as pages that are mapped but
                                       // not read would cost almost nothing. An empty view adds
                                       // nothing.
                                       for (std::size_t i = 0; i + 8 <= part.size(); i += 8) {
                                           std::uint64_t word;
                                           // The bytes lie wherever the database page has them,
                                           // possibly unaligned, so they are copied into a word
                                           // instead of being read through a cast pointer.
                                           std::memcpy(&word, part.data() + i, 8);
                                           sum += word;
                                       }
                                   }
                                   scan.checksum += sum;
                                   scan.bytes += cover.size() + crop.size();
                                   ++scan.rows;
                               });
        scan.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return scan;
}

// Calls f with the run's number and times each call on its own, returning milliseconds in run
// order. Callers use the number to move on to another camera or row, so that one cached result
// does not serve all runs.
template <class F>
std::vector<double> timesMs(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f(i);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return times;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values,
// element 80 of 160, and with two values the larger one. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// Used for the writes, where a few slow calls are part of the cost and a median would hide them.
// The list must not be empty.
double mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Benchmark functions receive nothing but their state, so the index reaches them through this
// global. The main function sets it before they run and clears it before the files are removed.
std::shared_ptr<RecordingIndex> sharedIndex;

void BM_Timeline24h(benchmark::State& state) {
    int c = 0;
    for (auto _ : state) {
        // Moves to the next camera with each iteration, so the average covers all 16.
        auto rows = sharedIndex->segments(location, cameras[static_cast<std::size_t>(c++ % cameraCount)],
                                          now - 24h, now);
        benchmark::DoNotOptimize(rows);
    }
}
void BM_EventPage(benchmark::State& state) {
    for (auto _ : state) {
        auto page = sharedIndex->syncPage(now - 24h * 30, std::nullopt, std::nullopt, 12);
        benchmark::DoNotOptimize(page);
    }
}

}  // namespace

// The scan and the memcpy of its bytes taken in turn, run after run, so that both see the
// same load of the machine (the others' builds come and go within seconds).
std::pair<Scan, std::vector<double>> scanAgainstMemcpy(RecordingIndex& index, int runs) {
    Scan scan = scanEmbeddings(index, 1);  // warms the map and sizes the reference
    // Drops the time of the warm-up run but keeps its byte count, which sets the size of both
    // buffers.
    scan.ms.clear();
    std::vector<std::uint8_t> source(scan.bytes, 1), target(scan.bytes, 0);
    for (std::size_t i = 0; i < source.size(); i += 4096) source[i] = static_cast<std::uint8_t>(i);
    std::vector<double> memcpyMs;
    for (int run = 0; run < runs; ++run) {
        const Scan one = scanEmbeddings(index, 1);
        scan.ms.push_back(one.ms.front());
        // Assigned, not added: each pass reads the same rows, so the sum of any one pass stands
        // for all of them.
        scan.checksum = one.checksum;
        // The barriers after the copy stop the optimizer from removing it, as nothing reads
        // `target` afterwards.
        memcpyMs.push_back(timesMs(1, [&](int) {
                               std::memcpy(target.data(), source.data(), source.size());
                               benchmark::DoNotOptimize(target.data());
                               benchmark::ClobberMemory();
                           }).front());
    }
    return {scan, memcpyMs};
}

// Other ways to read the same rows, straight on SQLite, to see where the scan's time goes.
void scanExperiments(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    exec(db, "PRAGMA mmap_size = 536870912");
    // The same word sum as in the index scan, so the experiments do equal work per byte. A NULL
    // column comes as a null pointer with size 0, and the loop then reads nothing.
    const auto sumOf = [](const void* data, int size) {
        std::uint64_t sum = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (int i = 0; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            sum += word;
        }
        return sum;
    };
    // Prepares one query, times five full passes and prints their median. The checksum adds up
    // over all five, so variants that read the same vectors should print the same number whatever
    // their order. `bindRange` must be false for SQL without the three parameters.
    const auto run = [&](const char* name, const char* sql, bool bindRange) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
        std::uint64_t checksum = 0;
        const auto ms = timesMs(5, [&](int) {
            sqlite3_reset(s);
            if (bindRange) {
                bindText(s, 1, modelVersion);
                bindText(s, 2, IndexDate::format(base - 24h));
                bindText(s, 3, IndexDate::format(now + 24h));
            }
            while (sqlite3_step(s) == SQLITE_ROW) {
                checksum += sumOf(sqlite3_column_blob(s, 1), sqlite3_column_bytes(s, 1));
                checksum += sumOf(sqlite3_column_blob(s, 2), sqlite3_column_bytes(s, 2));
            }
        });
        sqlite3_finalize(s);
        std::printf("experiment %-40s %7.1f ms (checksum %llu)\n", name, median(ms),
                    static_cast<unsigned long long>(checksum));
    };
    run("same statement, raw",
        "SELECT e.event, e.cover, e.crop FROM sceneEmbedding e WHERE e.version = ? AND e.started >= ? AND "
        "e.started < ? AND (e.cover IS NOT NULL OR e.crop IS NOT NULL) ORDER BY e.started DESC",
        true);
    // Turns the map off, so pages are read into SQLite's own cache, here about 600 MB. The first
    // pass fills that cache and the median of five leaves this cost out.
    exec(db, "PRAGMA mmap_size = 0");
    exec(db, "PRAGMA cache_size = -600000");
    run("no map, 600 MB page cache (warm)",
        "SELECT e.event, e.cover, e.crop FROM sceneEmbedding e WHERE e.version = ? AND e.started >= ? AND "
        "e.started < ? AND (e.cover IS NOT NULL OR e.crop IS NOT NULL) ORDER BY e.started DESC",
        true);
    // Puts back a small cache of 2,000 KiB and the 512 MiB map, so the variants that follow run
    // under the same settings as the first one.
    exec(db, "PRAGMA cache_size = -2000");
    exec(db, "PRAGMA mmap_size = 536870912");
    run("ascending order",
        "SELECT e.event, e.cover, e.crop FROM sceneEmbedding e WHERE e.version = ? AND e.started >= ? AND "
        "e.started < ? AND (e.cover IS NOT NULL OR e.crop IS NOT NULL) ORDER BY e.started",
        true);
    run("table in rowid order, no index", "SELECT event, cover, crop FROM sceneEmbedding", false);
    run("table in reverse rowid order", "SELECT event, cover, crop FROM sceneEmbedding ORDER BY rowid DESC",
        false);
    // Columns 1 and 2 are numbers here. Read as bytes, "1536" is four characters long, less than
    // one word, so nothing is summed and the checksum is 0. What remains is the cost of walking
    // the rows.
    run("lengths only (no blob copy)",
        "SELECT e.event, length(e.cover), length(e.crop) FROM sceneEmbedding e WHERE e.version = ? AND "
        "e.started >= ? AND e.started < ? ORDER BY e.started DESC",
        true);
    // Incremental blob reads by rowid, in the index's order.
    {
        sqlite3_stmt* ids = nullptr;
        check(
            sqlite3_prepare_v2(db,
                               "SELECT e.rowid FROM sceneEmbedding e WHERE e.version = ? AND e.started >= ? "
                               "AND e.started < ? ORDER BY e.started DESC",
                               -1, &ids, nullptr),
            db, "ids");
        // Sized for one vector, so the blobs in the file must not be longer than embeddingBytes;
        // both builders write exactly that length.
        std::vector<std::uint8_t> buffer(embeddingBytes);
        std::uint64_t checksum = 0;
        const auto ms = timesMs(5, [&](int) {
            sqlite3_reset(ids);
            bindText(ids, 1, modelVersion);
            bindText(ids, 2, IndexDate::format(base - 24h));
            bindText(ids, 3, IndexDate::format(now + 24h));
            sqlite3_blob* cover = nullptr;
            sqlite3_blob* crop = nullptr;
            while (sqlite3_step(ids) == SQLITE_ROW) {
                const sqlite3_int64 rowid = sqlite3_column_int64(ids, 0);
                // The first row opens the two handles and later rows move them with
                // sqlite3_blob_reopen, which is cheaper than a new open. Both start as null in
                // each pass, so each pass opens its own pair.
                if (!cover) {
                    check(sqlite3_blob_open(db, "main", "sceneEmbedding", "cover", rowid, 0, &cover), db,
                          "b");
                    check(sqlite3_blob_open(db, "main", "sceneEmbedding", "crop", rowid, 0, &crop), db, "b");
                } else {
                    sqlite3_blob_reopen(cover, rowid);
                    sqlite3_blob_reopen(crop, rowid);
                }
                for (sqlite3_blob* b : {cover, crop}) {
                    const int n = sqlite3_blob_bytes(b);
                    // Copies the blob into the buffer before summing, so this variant pays for a
                    // copy that the mapped reads can avoid.
                    sqlite3_blob_read(b, buffer.data(), n, 0);
                    checksum += sumOf(buffer.data(), n);
                }
            }
            // Closing a null handle does nothing, so a pass that found no rows is handled too.
            sqlite3_blob_close(cover);
            sqlite3_blob_close(crop);
        });
        sqlite3_finalize(ids);
        std::printf("experiment %-40s %7.1f ms (checksum %llu)\n", "blob_open/reopen by rowid", median(ms),
                    static_cast<unsigned long long>(checksum));
    }
    sqlite3_close(db);
}

// A new index file whose pages are `pageSize` bytes: the size is fixed by the first
// write, so it is set before the migrations run.
void makeFileWithPageSize(const std::filesystem::path& file, int pageSize) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open");
    exec(db, ("PRAGMA page_size = " + std::to_string(pageSize)).c_str());
    // The switch to WAL is the first write: it creates the file with the page size chosen above.
    // Once a file is in WAL mode its page size can no longer be changed, so the two lines cannot
    // be swapped.
    exec(db, "PRAGMA journal_mode = WAL");
    sqlite3_close(db);
}

// The scan over other layouts of the same rows, side by side: each built in a file of
// its own, scanned as the search scans (every cover and crop read in place, newest
// first). ZT_SCAN_LAYOUTS=all runs them all.
void embeddingLayouts(const std::filesystem::path& folder, double memcpyMs, double headline) {
    // One variant to build and scan. A null `extraSQL` leaves the file as the index made it, and a
    // null `scanSQL` means it is read through RecordingIndex.
    struct Layout {
        const char* name;
        int pageSize;
        const char* extraSQL;  // run on the built file
        const char* scanSQL;   // raw statement, or null for the index's own scan
    };
    // Holds all the columns that the scan reads, vectors included, so the scan can be answered
    // from the index without a visit to the table. There is no IF NOT EXISTS: on a file that
    // already has this index the statement would fail and end the program.
    const char* scanIndex =
        "CREATE INDEX sceneEmbeddingScan ON sceneEmbedding (version, started, camera, kind, event, cover, "
        "crop)";
    const char* noScanIndex = "DROP INDEX IF EXISTS sceneEmbeddingScan";
    // Moves the vectors into a table keyed by the row id of their embedding. An INTEGER PRIMARY
    // KEY is the row id itself, so the join below finds a vector with one lookup. The vectors are
    // copied, so the file holds them twice.
    const char* ownTable =
        "DROP INDEX IF EXISTS sceneEmbeddingScan;"
        "CREATE TABLE sceneEmbeddingVector (id INTEGER PRIMARY KEY, cover BLOB, crop BLOB);"
        "INSERT INTO sceneEmbeddingVector SELECT rowid, cover, crop FROM sceneEmbedding ORDER BY rowid";
    // Keeps the column order of the other scans, with cover at 1 and crop at 2, because the
    // reading loop addresses them by number.
    const char* ownTableScan =
        "SELECT e.event, v.cover, v.crop FROM sceneEmbedding e JOIN sceneEmbeddingVector v ON v.id = e.rowid "
        "WHERE e.version = ? AND e.started >= ? AND e.started < ? ORDER BY e.started DESC";
    // The index itself (RecordingIndex::create) makes new files with RecordingIndex::pageSize
    // and the scan index: that layout is the headline figure, measured by the caller.
    const Layout layouts[] = {
        {"4 KiB pages, no scan index (older files)", 4096, nullptr, nullptr},
        {"16 KiB pages, no scan index", 16384, noScanIndex, nullptr},
        {"64 KiB pages, no scan index", 65536, noScanIndex, nullptr},
        {"scan index, 4 KiB pages", 4096, scanIndex, nullptr},
        {"scan index, 16 KiB pages", 16384, nullptr, nullptr},
        {"scan index, 32 KiB pages", 32768, nullptr, nullptr},
        {"scan index, 64 KiB pages", 65536, nullptr, nullptr},
        {"vectors in their own table by row id, 4 KiB pages", 4096, ownTable, ownTableScan},
        {"vectors in their own table by row id, 64 KiB pages", 65536, ownTable, ownTableScan},
    };
    int n = 0;
    // The function may be called only when the variable is set, since a std::string cannot be made
    // from a null pointer; its caller tests for that. The value is matched as a part of the names:
    // "64 KiB" selects the three layouts with 64 KiB pages.
    const std::string only = std::getenv("ZT_SCAN_LAYOUTS");  // a part of the names to run, or "all"
    const std::string newFiles =
        "scan index, " + std::to_string(RecordingIndex::pageSize / 1024) + " KiB pages (new files)";
    std::printf("layout %-52s %7s     %.3f of memcpy (the figure below)\n", newFiles.c_str(), "", headline);
    for (const auto& layout : layouts) {
        if (only != "all" && std::string_view(layout.name).find(only) == std::string_view::npos) continue;
        const auto file = folder / ("Layout" + std::to_string(n++) + ".sqlite");
        // Must come before the builder, which then finds an existing file and keeps its page size.
        makeFileWithPageSize(file, layout.pageSize);
        buildEmbeddings(file);
        if (layout.extraSQL) {
            sqlite3* db = nullptr;
            check(sqlite3_open(file.c_str(), &db), db, "open");
            exec(db, layout.extraSQL);
            // Gathers statistics after the change, so the query planner knows the new index or
            // table when it picks a plan.
            exec(db, "ANALYZE");
            sqlite3_close(db);
        }
        ::sync();
        double ms = 0;
        std::string plan;
        // Layouts that keep the original tables are scanned through the index's own code. The
        // separate vector table is unknown to that code, so it needs the raw statement and a loop
        // that does the same sums.
        if (!layout.scanSQL) {
            auto index = RecordingIndex::create(file);
            ms = median(scanEmbeddings(*index, 7).ms);
        } else {
            sqlite3* db = nullptr;
            check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
            exec(db, "PRAGMA mmap_size = 536870912");
            sqlite3_stmt* s = nullptr;
            check(sqlite3_prepare_v2(db, layout.scanSQL, -1, &s, nullptr), db, layout.scanSQL);
            std::uint64_t checksum = 0;
            ms = median(timesMs(7, [&](int) {
                sqlite3_reset(s);
                bindText(s, 1, modelVersion);
                bindText(s, 2, IndexDate::format(base - 24h));
                bindText(s, 3, IndexDate::format(now + 24h));
                while (sqlite3_step(s) == SQLITE_ROW) {
                    for (int column : {1, 2}) {
                        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
                        const int size = sqlite3_column_bytes(s, column);
                        for (int i = 0; i + 8 <= size; i += 8) {
                            std::uint64_t word;
                            std::memcpy(&word, bytes + i, 8);
                            checksum += word;
                        }
                    }
                }
            }));
            // Keeps the sum in use, as it is not printed and the reading loop could otherwise be
            // optimized away.
            benchmark::DoNotOptimize(checksum);
            sqlite3_finalize(s);
            sqlite3_close(db);
        }
        std::printf("layout %-52s %7.1f ms, %.3f of memcpy, file %.0f MB\n", layout.name, ms, memcpyMs / ms,
                    static_cast<double>(std::filesystem::file_size(file)) / 1e6);
        std::error_code ignored;
        // Each file goes before the next layout is built, so the disk holds one at a time. A
        // missing companion file is no error here.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file.string() + suffix, ignored);
    }
}

// "--embedding-scan-only": only the index of embeddings alone and its scan figure,
// for quick turns on the scan (seconds instead of the year file's minutes).
int embeddingScanOnly(const std::filesystem::path& folder) {
    const auto embeddingFile = folder / "Embeddings.sqlite";
    buildEmbeddings(embeddingFile);
    ::sync();
    Scan scan;
    std::vector<double> memcpyMs;
    {
        // The inner block releases this handle on the index before the experiments and layouts
        // open files of their own.
        auto embeddingIndex = RecordingIndex::create(embeddingFile);
        const auto pageSize = embeddingIndex->database().read(
            [](zt::Connection& c) { return c.fetchInt64("PRAGMA page_size").value_or(0); });
        std::printf("embedding file: %lld-byte pages, %.0f MB\n", static_cast<long long>(pageSize),
                    static_cast<double>(std::filesystem::file_size(embeddingFile)) / 1e6);
        std::tie(scan, memcpyMs) = scanAgainstMemcpy(*embeddingIndex, 9);
    }
    if (std::getenv("ZT_SCAN_EXPERIMENTS")) scanExperiments(embeddingFile);
    // The headline ratio handed over is the one printed as the figure at the end, so the layouts
    // can be read against it.
    if (std::getenv("ZT_SCAN_LAYOUTS"))
        embeddingLayouts(folder, median(memcpyMs), median(memcpyMs) / median(scan.ms));
    std::printf("embedding scan: %zu rows, %.1f MB, %.1f ms; memcpy %.1f ms; checksum %llu\n", scan.rows,
                static_cast<double>(scan.bytes) / 1e6, median(scan.ms), median(memcpyMs),
                static_cast<unsigned long long>(scan.checksum));
    zt::bench::figure("index_embedding_scan_vs_memcpy", median(memcpyMs) / median(scan.ms), "ratio");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

int main(int argc, char** argv) {
    bool scanOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--embedding-scan-only") {
            scanOnly = true;
            // Takes the switch out of the arguments before the benchmark library reads them. With
            // "bench --embedding-scan-only --x" the last argument moves down one place and argc
            // drops from 3 to 2.
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    // Has to come before any file is built, as both builders look cameras up by position.
    for (int c = 0; c < cameraCount; ++c) cameras.push_back(UUID::random());
    std::sort(cameras.begin(), cameras.end());

    // The year file is about 6 GB: TMPDIR chooses where it goes.
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-index-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters inside `pattern` itself, so the string holds the real
    // folder name afterwards. Without a folder nothing else can run.
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path folder = pattern;
    if (scanOnly) return embeddingScanOnly(folder);
    const auto file = folder / "Recordings.sqlite";

    const auto buildStart = Clock::now();
    buildYear(file);
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - buildStart).count();
    // Let the kernel write the fixture back first, so the write timings below measure
    // the index, not the throttling of a 6 GB writeback.
    ::sync();
    std::printf("built %d segments, %d events, %d embedding rows in %.1f s (%.2f GB)\n",
                cameraCount * minutesPerYear, eventCount, embeddingCount, buildSeconds,
                static_cast<double>(std::filesystem::file_size(file)) / 1e9);

    auto index = RecordingIndex::create(file);
    sharedIndex = index;

    // Timeline: the most recent 24 hours of each camera, and random days of the year.
    std::size_t rows = 0;
    // 160 runs visit each of the 16 cameras ten times. Storing the row count keeps the result in
    // use.
    const auto todayMs = timesMs(160, [&](int i) {
        rows = index->segments(location, cameras[static_cast<std::size_t>(i % cameraCount)], now - 24h, now)
                   .size();
    });
    std::mt19937 random(3);
    const auto anyDayMs = timesMs(160, [&](int i) {
        // The start is a whole minute at most 525,599 - 1,440 minutes into the year, so the 24
        // hours that follow stay within the data. That is about 1,440 one-minute segments per
        // query.
        const auto from = base + std::chrono::minutes(random() % (minutesPerYear - 24 * 60));
        rows = index->segments(location, cameras[static_cast<std::size_t>(i % cameraCount)], from, from + 24h)
                   .size();
    });
    std::printf("timeline rows per query: %zu\n", rows);

    // Retention: the first page of deletable rows older than 30 days.
    const auto retentionMs = timesMs(20, [&](int) {
        // The values mirror the raw statement timed further down: unprotected rows only, a cutoff
        // of 30 days, 128 rows from offset 0.
        auto page = index->retentionCandidates(location, false, now - 24h * 30, 128, 0);
        benchmark::DoNotOptimize(page);
    });

    // Event pages for the phone sync: the first page, and one 1,000 events deep.
    const auto eventPageMs = timesMs(200, [&](int) {
        auto page = index->syncPage(now - 24h * 30, std::nullopt, std::nullopt, 12);
        benchmark::DoNotOptimize(page);
    });
    std::optional<TimePoint> cursorFinished;
    std::optional<UUID> cursorID;
    // 84 pages of 12 walk 1,008 events deep. The cursor is the finish time and the id of the last
    // event on the page. Taking back() needs a page that is not empty; the last 30 days hold
    // roughly 82,000 events, so the walk does not run dry.
    for (int p = 0; p < 84; ++p) {
        const auto page = index->syncPage(now - 24h * 30, cursorFinished, cursorID, 12);
        cursorFinished = page.back().finished;
        cursorID = UUID::parse(page.back().id);
    }
    const auto deepPageMs = timesMs(200, [&](int) {
        auto page = index->syncPage(now - 24h * 30, cursorFinished, cursorID, 12);
        benchmark::DoNotOptimize(page);
    });
    const auto browserMs = timesMs(50, [&](int) {
        auto page = index->events(now - 24h * 7, now, 300);
        benchmark::DoNotOptimize(page);
    });

    // Embedding scans against memcpy over the same number of bytes: in the year-sized
    // file (where the table lies beyond the 512 MiB read map) and in an index of
    // embeddings alone (inside it).
    const Scan yearScan = scanEmbeddings(*index, 3);
    Scan scan;
    std::vector<double> memcpyMs;
    {
        const auto embeddingFile = folder / "Embeddings.sqlite";
        buildEmbeddings(embeddingFile);
        ::sync();
        auto embeddingIndex = RecordingIndex::create(embeddingFile);
        std::tie(scan, memcpyMs) = scanAgainstMemcpy(*embeddingIndex, 9);
    }
    std::printf("embedding scan: %zu rows, %.1f MB, checksums %llu %llu\n", scan.rows,
                static_cast<double>(scan.bytes) / 1e6, static_cast<unsigned long long>(scan.checksum),
                static_cast<unsigned long long>(yearScan.checksum));

    // The timeline's SQL alone, without reading rows into records.
    const auto timelineSQLMs = timesMs(160, [&](int i) {
        index->database().read([&](zt::Connection& c) {
            // The first half takes segments that start no earlier than 26 hours ago, two hours
            // before the window. The second takes older starts, but only if the segment lasts more
            // than 1/24 of a day, one hour. The halves split at the same start time, so UNION ALL
            // cannot return a row twice. The 60-second fixture segments last about 0.0007 of a
            // day, so the second half finds none.
            auto statement = c.cachedStatement(
                "SELECT * FROM recordingSegment WHERE location = ? AND camera = ?\n"
                "    AND end > ? AND start < ? AND start >= ?\n"
                "UNION ALL\n"
                "SELECT * FROM recordingSegment WHERE location = ? AND camera = ?\n"
                "    AND end > ? AND start < ? AND start < ?\n"
                "    AND end IS NOT NULL AND (julianday(end) - julianday(start) > 0.0416666666666667) IS NOT "
                "0\n"
                "ORDER BY start");
            const std::string cam = cameras[static_cast<std::size_t>(i % cameraCount)].toString();
            const std::string from = IndexDate::format(now - 24h), to = IndexDate::format(now),
                              low = IndexDate::format(now - 26h);
            // Five values for each half, in the order of the question marks. `low` closes both
            // groups, once as the inclusive lower limit and once as the exclusive upper one.
            statement->bind(
                {location.toString(), cam, from, to, low, location.toString(), cam, from, to, low});
            // Steps through the rows without fetching a column; the gap to the timeline figure is
            // the cost of turning rows into records.
            while (statement->step()) {
            }
            statement->reset();
        });
    });

    // Writes on the year-sized file: segment begin, finish and event start.
    const UUID recorder = cameras[0];
    // The new segments start at the end of the year and have paths of their own, so they do not
    // collide with the fixture's rows.
    const auto insertMs = timesMs(2000, [&](int i) {
        index->beginSegment(location, recorder, "bench/" + std::to_string(i) + ".mp4",
                            now + std::chrono::minutes(i));
    });
    // Finishes the first 500 of the segments begun above. Path and start are made by the same
    // formula, so this has to run after the inserts and with no more runs than they had.
    const auto finishMs = timesMs(500, [&](int i) {
        index->finishSegment(location, recorder, "bench/" + std::to_string(i) + ".mp4",
                             now + std::chrono::minutes(i), now + std::chrono::minutes(i + 1), 31'000'000,
                             true);
    });
    // Each event starts 30 s into minute i on the camera of the segments above, thus inside
    // segment i, and has no finish time, like an event that is still going on.
    const auto eventInsertMs = timesMs(200, [&](int i) {
        index->insertSceneEvent(zt::IndexedSceneEvent{UUID::random().toString(), recorder.toString(),
                                                      "person", now + std::chrono::minutes(i) + 30s,
                                                      std::nullopt, 0.1, 0.2, 0.3, 0.4, 0.8, std::nullopt});
    });

    // The same work with only the indexes of the first four migrations, as plans the
    // planner would pick without the fifth.
    const auto specRetentionMs = timesMs(2, [&](int) {
        index->database().read([&](zt::Connection& c) {
            auto statement = c.prepare(
                "SELECT * FROM recordingSegment INDEXED BY recordingRetention WHERE location = ? AND end IS "
                "NOT NULL\n"
                "    AND (eventProtected = 0 OR ?) AND (end < ? OR ? IS NULL)\n"
                "ORDER BY eventProtected, end, path LIMIT ? OFFSET ?");
            const std::string cutoff = IndexDate::format(now - 24h * 30);
            // The cutoff is bound twice, for the comparison and for the test that lets a NULL
            // cutoff mean no limit. The false value restricts the page to unprotected rows.
            statement.bind({location.toString(), false, cutoff, cutoff, 128, 0});
            while (statement.step()) {
            }
        });
    });
    // The run number is used as the camera's position without a modulo, so there may be at most
    // cameraCount runs. Unlike the two-part statement above, this one puts no lower limit on the
    // start.
    const auto specTimelineMs = timesMs(16, [&](int i) {
        index->database().read([&](zt::Connection& c) {
            auto statement = c.prepare(
                "SELECT * FROM recordingSegment INDEXED BY recordingTimeline WHERE location = ? AND camera = "
                "?\n"
                "    AND end > ? AND start < ? ORDER BY start, path");
            statement.bind({location.toString(), cameras[static_cast<std::size_t>(i)].toString(),
                            IndexDate::format(now - 24h), IndexDate::format(now)});
            while (statement.step()) {
            }
        });
    });
    // NOT INDEXED rules out the table's indexes, so the update has to look through all of its more
    // than eight million rows to find the few that match.
    const auto specProtectMs = timesMs(2, [&](int) {
        try {
            index->database().write([&](zt::Connection& c) {
                c.execute(
                    "UPDATE recordingSegment NOT INDEXED SET eventProtected = 1 WHERE camera = ? AND end > ? "
                    "AND "
                    "start <= ?",
                    {recorder.toString(), IndexDate::format(now - 5s), IndexDate::format(now)});
                // Leaves the write through its failure path so that the change is not kept: the
                // next run finds the same rows to update. The time of undoing the work is
                // included.
                throw std::runtime_error("roll back");
            });
        } catch (const std::runtime_error&) {
        }
    });

    // Protects a finished segment if some event window overlaps it: the window must open before
    // the segment ends and close after it begins, or have no end yet. The 20 paths are among those
    // finished above.
    const auto specFinishProtectMs = timesMs(20, [&](int i) {
        try {
            index->database().write([&](zt::Connection& c) {
                c.execute(
                    "UPDATE recordingSegment SET eventProtected = 1 WHERE location = ? AND path = ?\n"
                    "  AND EXISTS (SELECT 1 FROM sceneEvent INDEXED BY sceneEventProtection WHERE camera = ? "
                    "AND "
                    "protectFrom < ?\n              AND (protectUntil IS NULL OR protectUntil > ?))",
                    {location.toString(), "bench/" + std::to_string(i) + ".mp4", recorder.toString(),
                     IndexDate::format(now + std::chrono::minutes(i + 1)),
                     IndexDate::format(now + std::chrono::minutes(i))});
                throw std::runtime_error("roll back");
            });
        } catch (const std::runtime_error&) {
        }
    });

    // Registered here and not with a macro, since these two need `sharedIndex`; the scan-only mode
    // returns earlier and does not run them.
    benchmark::RegisterBenchmark("timeline_24h", BM_Timeline24h);
    benchmark::RegisterBenchmark("event_page", BM_EventPage);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double scanSeconds = median(scan.ms) / 1e3, memcpySeconds = median(memcpyMs) / 1e3;
    const double yearScanSeconds = median(yearScan.ms) / 1e3;
    std::printf(
        "embedding scan %.1f ms (%.2f GB/s), in the year file %.1f ms (%.2f GB/s), memcpy %.1f ms (%.2f "
        "GB/s)\n",
        median(scan.ms), static_cast<double>(scan.bytes) / scanSeconds / 1e9, median(yearScan.ms),
        static_cast<double>(yearScan.bytes) / yearScanSeconds / 1e9, median(memcpyMs),
        static_cast<double>(scan.bytes) / memcpySeconds / 1e9);
    zt::bench::figure("index_timeline_24h_ms", median(todayMs), "ms");
    zt::bench::figure("index_timeline_24h_any_day_ms", median(anyDayMs), "ms");
    zt::bench::figure("index_retention_page_ms", median(retentionMs), "ms");
    zt::bench::figure("index_event_page_ms", median(eventPageMs), "ms");
    zt::bench::figure("index_event_page_deep_ms", median(deepPageMs), "ms");
    zt::bench::figure("index_event_browser_300_ms", median(browserMs), "ms");
    // Copy time over scan time: a 100 ms copy against a 400 ms scan gives 0.25, and 1 would mean
    // the scan is as fast as the copy.
    zt::bench::figure("index_embedding_scan_vs_memcpy", memcpySeconds / scanSeconds, "ratio");
    zt::bench::figure("index_embedding_scan_year_file_vs_memcpy", memcpySeconds / yearScanSeconds, "ratio");
    zt::bench::figure("index_timeline_24h_sql_only_ms", median(timelineSQLMs), "ms");
    // Mean and median of the inserts are both reported: a mean far above the median points to a
    // few slow writes among many quick ones.
    zt::bench::figure("index_segment_insert_us", mean(insertMs) * 1e3, "us");
    zt::bench::figure("index_segment_insert_median_us", median(insertMs) * 1e3, "us");
    zt::bench::figure("index_segment_finish_us", mean(finishMs) * 1e3, "us");
    zt::bench::figure("index_event_insert_us", mean(eventInsertMs) * 1e3, "us");
    zt::bench::figure("index_build_year_s", buildSeconds, "s");
    zt::bench::figure("index_first_four_migrations_timeline_24h_ms", median(specTimelineMs), "ms");
    zt::bench::figure("index_first_four_migrations_retention_page_ms", median(specRetentionMs), "ms");
    zt::bench::figure("index_first_four_migrations_event_protect_ms", median(specProtectMs), "ms");
    zt::bench::figure("index_first_four_migrations_finish_protect_ms", median(specFinishProtectMs), "ms");

    // Both references have to go before the index can close its files, and that should happen
    // before the folder is deleted.
    sharedIndex.reset();
    index.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
