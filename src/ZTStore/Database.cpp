/*
 * Runs caller code on SQLite connections inside transactions. Writes, and in-memory reads, go
 * through writer_ under writerMutex_; reads on a file borrow a connection from a pool that opens
 * readers on demand. On a file, a commit that leaves a long enough WAL sets checkpointPending_,
 * and a separate thread copies the log back on its own connection. writerOwner_ names the thread
 * holding the writer, so that re-entry throws before it reaches the mutex.
 */
#include "ZTStore/Database.hpp"

#include <sqlite3.h>

#include "ZTFoundation/PrivateFiles.hpp"
#include "ZTStore/DatabaseError.hpp"

namespace zt {

namespace {

// Some SQLite errors end the transaction on their own; autocommit is then back on and a ROLLBACK
// would itself fail. The result is ignored so that the caller's exception stays the one reported.
void rollbackQuietly(Connection& connection) noexcept {
    if (!sqlite3_get_autocommit(connection.handle())) {
        sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// Marks the thread that holds the writer, so a nested write fails instead of deadlocking.
struct OwnerMark {
    // Must be declared after the writerMutex_ lock: it is then destroyed first, and cannot wipe
    // the mark of the next thread to get the mutex.
    explicit OwnerMark(std::atomic<std::thread::id>& owner) : owner(owner) {
        owner.store(std::this_thread::get_id());
    }
    ~OwnerMark() { owner.store(std::thread::id{}); }
    std::atomic<std::thread::id>& owner;
};

// Runs body inside a transaction opened by `begin`; any exception rolls it back.
void runTransaction(Connection& connection, const char* begin, FunctionRef<void(Connection&)> body) {
    // Outside the try, since a failed BEGIN leaves nothing to roll back. COMMIT is inside, because
    // a commit refused as busy leaves the transaction open.
    connection.execute(begin);
    try {
        body(connection);
        connection.execute("COMMIT");
    } catch (...) {
        rollbackQuietly(connection);
        throw;
    }
}

}  // namespace

Database::Database(std::filesystem::path path, DatabaseConfiguration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration)) {}

Database::~Database() {
    if (checkpointThread_.joinable()) {
        {
            // Set under the mutex, so the thread cannot miss it between testing its condition and
            // going to sleep. The join comes before the members the thread uses are destroyed.
            std::lock_guard lock(checkpointMutex_);
            stopping_ = true;
        }
        checkpointWanted_.notify_one();
        checkpointThread_.join();
    }
}

void Database::startCheckpointer() {
    checkpointer_ = openConnection(Connection::Mode::writer);
    writer_->execute("PRAGMA wal_autocheckpoint = 0");
    sqlite3_wal_hook(writer_->handle(), &Database::walHook, this);
    checkpointThread_ = std::thread([this] { runCheckpointer(); });
}

// SQLite calls this on the committing thread with the WAL's current page count, so it only raises
// a flag. With checkpointPages at 1000, a commit that leaves 999 pages asks for nothing and one
// that leaves 1000 wakes the thread.
int Database::walHook(void* self, sqlite3*, const char*, int pages) {
    auto* database = static_cast<Database*>(self);
    if (pages >= database->configuration_.checkpointPages) {
        {
            std::lock_guard lock(database->checkpointMutex_);
            database->checkpointPending_ = true;
        }
        database->checkpointWanted_.notify_one();
    }
    return SQLITE_OK;
}

void Database::runCheckpointer() {
    std::unique_lock lock(checkpointMutex_);
    while (true) {
        checkpointWanted_.wait(lock, [this] { return checkpointPending_ || stopping_; });
        if (stopping_) return;
        // Cleared before the pass, so a commit that lands during it sets the flag again and causes
        // another pass. Several such commits merge into one.
        checkpointPending_ = false;
        lock.unlock();
        // PASSIVE: copies what no reader still needs, never blocks writers or readers.
        // A busy or failed pass is retried after the next commits.
        sqlite3_wal_checkpoint_v2(checkpointer_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
        lock.lock();
    }
}

std::unique_ptr<Database> Database::openPool(const std::filesystem::path& path,
                                             DatabaseConfiguration configuration) {
    // An empty path is how isInMemory() recognises an in-memory database, so it cannot be let
    // through here.
    if (path.empty()) throw DatabaseError(SQLITE_CANTOPEN, "No database path");
    // With no reader allowed, takeReader would wait forever.
    if (configuration.maximumReaderCount < 1) configuration.maximumReaderCount = 1;
    std::unique_ptr<Database> database(new Database(path, std::move(configuration)));
    // SQLite makes a new file with the umask's mode and gives its -wal and -shm files the
    // file's mode: the file is made owner-only before SQLite sees it. A failure is SQLite's to report.
    createPrivateFile(path);
    database->writer_ = database->openConnection(Connection::Mode::writer);
    database->startCheckpointer();
    return database;
}

std::unique_ptr<Database> Database::openInMemory(DatabaseConfiguration configuration) {
    std::unique_ptr<Database> database(new Database({}, std::move(configuration)));
    database->writer_ = database->openConnection(Connection::Mode::writer);
    return database;
}

std::unique_ptr<Connection> Database::openConnection(Connection::Mode mode) const {
    auto connection = Connection::open(isInMemory() ? std::string(":memory:") : path_.string(), mode);
    // Set first, so the statements below already wait for a lock held by another process.
    connection->setBusyTimeout(static_cast<int>(configuration_.busyTimeout.count()));
    if (mode == Connection::Mode::writer && configuration_.pageSize > 0) {
        // Before anything writes the header (journal_mode does on a new file).
        connection->execute("PRAGMA page_size = " + std::to_string(configuration_.pageSize));
    }
    if (!isInMemory()) {
        if (mode == Connection::Mode::writer) {
            // The first statement that reads the file: a non-database file fails here.
            const auto journal = connection->fetchText("PRAGMA journal_mode = WAL");
            if (!journal || *journal != "wal") {
                throw DatabaseError(SQLITE_ERROR, "Could not switch the database to write-ahead logging");
            }
        } else {
            connection->execute("PRAGMA query_only = 1");
        }
        connection->execute("PRAGMA synchronous = NORMAL");
        if (mode == Connection::Mode::writer && configuration_.journalSizeLimit >= 0) {
            connection->execute("PRAGMA journal_size_limit = " +
                                std::to_string(configuration_.journalSizeLimit));
        }
    }
    // Foreign key enforcement is a per-connection setting that SQLite ignores inside a
    // transaction, so it is set on each connection as it opens.
    connection->execute(configuration_.foreignKeysEnabled ? "PRAGMA foreign_keys = ON"
                                                          : "PRAGMA foreign_keys = OFF");
    for (const auto& step : configuration_.prepareDatabase) step(*connection);
    // Reading the schema now turns a damaged file into an error at open.
    connection->execute("SELECT count(*) FROM sqlite_schema");
    return connection;
}

void Database::writeErased(FunctionRef<void(Connection&)> body) {
    // Reading the owner without the mutex is enough: only this thread ever stores its own id, so a
    // match cannot appear or vanish during the test.
    if (writerOwner_.load() == std::this_thread::get_id()) {
        throw DatabaseError(SQLITE_MISUSE, "A write was started inside a write on the same thread");
    }
    std::lock_guard lock(writerMutex_);
    OwnerMark mark(writerOwner_);

    runTransaction(*writer_, "BEGIN IMMEDIATE", body);
}

bool Database::truncateLog(std::chrono::milliseconds wait) {
    if (isInMemory()) return true;
    if (writerOwner_.load() == std::this_thread::get_id()) {
        throw DatabaseError(SQLITE_MISUSE, "The log was truncated inside a write on the same thread");
    }
    std::lock_guard lock(writerMutex_);
    OwnerMark mark(writerOwner_);
    // `wait` limits only the checkpoint's wait for locks, not the wait for writerMutex_ above. The
    // configured timeout is restored before the mutex is released, so the next write doesn't
    // inherit this one.
    writer_->setBusyTimeout(static_cast<int>(wait.count()));
    const int result =
        sqlite3_wal_checkpoint_v2(writer_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    writer_->setBusyTimeout(static_cast<int>(configuration_.busyTimeout.count()));
    return result == SQLITE_OK;
}

void Database::readErased(FunctionRef<void(Connection&)> body) {
    if (isInMemory()) {
        // One serial connection: reads queue behind writes.
        if (writerOwner_.load() == std::this_thread::get_id()) {
            throw DatabaseError(SQLITE_MISUSE, "A read was started inside a write of an in-memory database");
        }
        std::lock_guard lock(writerMutex_);
        OwnerMark mark(writerOwner_);
        runTransaction(*writer_, "BEGIN DEFERRED", body);
        return;
    }

    // On a file there is no owner check: a read inside a write gets its own connection and sees
    // the last committed state, without the changes of the write around it.
    std::unique_ptr<Connection> reader = takeReader();
    struct GiveBack {
        Database& database;
        std::unique_ptr<Connection>& reader;
        // Runs after runTransaction has committed or rolled back, also on a throw, so the reader
        // goes back without an open snapshot.
        ~GiveBack() { database.giveBackReader(std::move(reader)); }
    } giveBack{*this, reader};

    runTransaction(*reader, "BEGIN DEFERRED", body);
}

std::unique_ptr<Connection> Database::takeReader() {
    std::unique_lock lock(readersMutex_);
    while (true) {
        if (!idleReaders_.empty()) {
            auto reader = std::move(idleReaders_.back());
            idleReaders_.pop_back();
            return reader;
        }
        if (readerCount_ < configuration_.maximumReaderCount) {
            // The slot is reserved before unlocking, because opening does file work. With a
            // maximum of 5 and 4 open, one thread raises the count to 5 and the next one waits.
            ++readerCount_;
            lock.unlock();
            try {
                return openConnection(Connection::Mode::reader);
            } catch (...) {
                lock.lock();
                --readerCount_;
                // The freed slot lets a waiting thread try to open a reader itself.
                readerReturned_.notify_one();
                throw;
            }
        }
        // The loop checks again after waking, as another thread may have taken the returned reader
        // first.
        readerReturned_.wait(lock);
    }
}

void Database::giveBackReader(std::unique_ptr<Connection> reader) {
    if (!reader) return;
    {
        std::lock_guard lock(readersMutex_);
        // readerCount_ stays as it is: it counts open readers, idle or lent out.
        idleReaders_.push_back(std::move(reader));
    }
    readerReturned_.notify_one();
}

}  // namespace zt
