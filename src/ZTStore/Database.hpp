// The SQLite access layer: on a file, a pool of one writer and up to N readers
// in WAL mode; or a private in-memory database behind one serial connection.
// Writes run one at a time inside a transaction (commit on return, roll back
// on throw); reads run on a reader against one committed snapshot, alongside a write.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZTFoundation/FunctionRef.hpp"
#include "ZTStore/Connection.hpp"

namespace zt {

struct DatabaseConfiguration {
    bool foreignKeysEnabled = true;
    int maximumReaderCount = 5;
    // Only another process can hold the file's write lock (our writes are
    // serialised); wait for it instead of failing with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{10'000};
    // WAL pages after which a commit asks the background checkpointer to run.
    int checkpointPages = 1000;
    // Bytes the WAL file is cut back to whenever it starts over from its beginning
    // (PRAGMA journal_size_limit); negative: it keeps the largest size it ever reached.
    std::int64_t journalSizeLimit = -1;
    // Page size of a new file (0: SQLite's default). A file that already has pages keeps
    // its own: the size is fixed by the first write.
    int pageSize = 0;
    // Run on every connection as it opens, after the built-in settings.
    std::vector<std::function<void(Connection&)>> prepareDatabase;
};

class Database {
  public:
    // Throws DatabaseError: the file cannot be opened or created, is not a
    // database (SQLITE_NOTADB), is damaged, or cannot switch to WAL.
    static std::unique_ptr<Database> openPool(const std::filesystem::path& path,
                                              DatabaseConfiguration configuration = {});
    static std::unique_ptr<Database> openInMemory(DatabaseConfiguration configuration = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs body on the writer inside BEGIN IMMEDIATE … COMMIT; rolls back and
    // rethrows when body (or the commit) throws. Blocks while another write runs.
    // A write started from inside a write on the same thread throws SQLITE_MISUSE.
    template <class Body>
    auto write(Body&& body) -> std::invoke_result_t<Body&, Connection&> {
        return run(body, [this](FunctionRef<void(Connection&)> f) { writeErased(f); });
    }

    // Runs body on a reader inside one read transaction: every statement sees
    // the state committed when the first one began. Blocks while all readers are busy.
    template <class Body>
    auto read(Body&& body) -> std::invoke_result_t<Body&, Connection&> {
        return run(body, [this](FunctionRef<void(Connection&)> f) { readErased(f); });
    }

    // After a burst of writes: copies the whole WAL into the file and empties it (a
    // TRUNCATE checkpoint). Writes wait meanwhile; readers of an older snapshot are waited
    // for at most `wait`. False when they kept it busy: the background checkpointer and
    // journalSizeLimit shrink the log later. Throws SQLITE_MISUSE inside a write.
    bool truncateLog(std::chrono::milliseconds wait);

    bool isInMemory() const { return path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    int maximumReaderCount() const { return configuration_.maximumReaderCount; }

  private:
    Database(std::filesystem::path path, DatabaseConfiguration configuration);

    template <class Body, class Runner>
    static auto run(Body& body, Runner&& runner) -> std::invoke_result_t<Body&, Connection&> {
        using Result = std::invoke_result_t<Body&, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            runner([&](Connection& connection) { body(connection); });
        } else {
            std::optional<Result> result;
            runner([&](Connection& connection) { result.emplace(body(connection)); });
            return std::move(*result);
        }
    }

    void writeErased(FunctionRef<void(Connection&)> body);
    void readErased(FunctionRef<void(Connection&)> body);
    std::unique_ptr<Connection> openConnection(Connection::Mode mode) const;
    std::unique_ptr<Connection> takeReader();
    void giveBackReader(std::unique_ptr<Connection> reader);

    const std::filesystem::path path_;
    const DatabaseConfiguration configuration_;

    std::mutex writerMutex_;
    std::atomic<std::thread::id> writerOwner_{};
    std::unique_ptr<Connection> writer_;

    // Checkpoints run on their own connection and thread, so a commit never
    // waits for the WAL to be copied back and synced.
    void startCheckpointer();
    void runCheckpointer();
    static int walHook(void* self, struct sqlite3*, const char*, int pages);
    std::unique_ptr<Connection> checkpointer_;
    std::thread checkpointThread_;
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWanted_;
    bool checkpointPending_ = false;
    bool stopping_ = false;

    std::mutex readersMutex_;
    std::condition_variable readerReturned_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
    int readerCount_ = 0;
};

}  // namespace zt
