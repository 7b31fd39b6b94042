/*
 * Wraps one SQLite handle and runs SQL on it, keeping prepared statements in a cache keyed by
 * their exact text. Single statements and the fetch methods go through that cache, while scripts
 * are prepared piece by piece and prepare hands out uncached statements. The handle is opened
 * without SQLite's own mutex, so a connection must not be used by two threads at once.
 */
#include "ZTStore/Connection.hpp"

#include <sqlite3.h>

#include "ZTStore/DatabaseError.hpp"

namespace zt {

namespace {

constexpr std::size_t maximumCachedStatements = 64;

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& path, Mode mode) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    // Readers open read-write (without create) so they can share the WAL index;
    // "PRAGMA query_only" keeps them from writing.
    flags |= mode == Mode::writer ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READWRITE;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // SQLite may hand back a handle even when opening fails, and it has to be closed. The
        // message was copied first because its memory belongs to the handle.
        sqlite3_close_v2(db);
        throw DatabaseError(code, "Could not open the database: " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Cached statements go before the handle does. If someone still holds one, sqlite3_close_v2
    // delays the real close until it is finalised.
    cache_.clear();
    sqlite3_close_v2(db_);
}

void Connection::execute(std::string_view sql, const SQLArguments& arguments) {
    if (auto found = cache_.find(sql); found != cache_.end()) {
        Statement& statement = *found->second;
        StatementResetGuard guard(statement);
        statement.bind(arguments);
        statement.run();
        return;
    }
    std::string_view tail;
    Statement first(db_, sql, &tail, true);
    if (isBlank(tail)) {
        // A single statement is kept for reuse; scripts (migrations) are not.
        auto statement = std::make_shared<Statement>(std::move(first));
        remember(sql, statement);
        StatementResetGuard guard(*statement);
        statement->bind(arguments);
        statement->run();
        return;
    }
    std::size_t used = 0;
    std::optional<Statement> current(std::move(first));
    while (true) {
        // Each statement of a script takes the next arguments in order: with parameter counts 1
        // and 2, the first gets argument 0 and the second gets 1 and 2.
        const auto count = static_cast<std::size_t>(current->parameterCount());
        if (used + count > arguments.size()) {
            throw DatabaseError(SQLITE_RANGE, "Not enough arguments for the statements", std::string(sql));
        }
        SQLArguments slice(arguments.begin() + static_cast<std::ptrdiff_t>(used),
                           arguments.begin() + static_cast<std::ptrdiff_t>(used + count));
        used += count;
        current->bind(slice);
        current->run();
        if (isBlank(tail)) break;
        const std::string_view rest = tail;
        current.reset();
        // The next statement is prepared only after the previous one ran, so a script can create a
        // table and then use it.
        current.emplace(db_, rest, &tail);
    }
    // By now the whole script has run; outside a transaction its effects remain although this
    // throws.
    if (used != arguments.size()) {
        throw DatabaseError(SQLITE_RANGE, "Too many arguments for the statements", std::string(sql));
    }
}

// Reads the first column of the first row. No row and a NULL value both give no result, and a
// value of another type throws instead of being converted.
std::optional<std::int64_t> Connection::fetchInt64(std::string_view sql, const SQLArguments& arguments) {
    auto statement = cachedStatement(sql);
    StatementResetGuard guard(*statement);
    statement->bind(arguments);
    if (!statement->step() || statement->columnCount() < 1 || statement->isNull(0)) return std::nullopt;
    if (statement->columnType(0) != SQLITE_INTEGER) {
        throw DatabaseError(SQLITE_MISMATCH, "Result is not an integer", std::string(sql));
    }
    return statement->int64(0);
}

std::optional<std::string> Connection::fetchText(std::string_view sql, const SQLArguments& arguments) {
    auto statement = cachedStatement(sql);
    StatementResetGuard guard(*statement);
    statement->bind(arguments);
    if (!statement->step() || statement->columnCount() < 1 || statement->isNull(0)) return std::nullopt;
    // The copy is made while the guard still holds the row, since SQLite's column text does not
    // survive a reset.
    return std::string(statement->text(0));
}

// Values belong in the arguments: written into the SQL, each would make a new cache entry.
std::shared_ptr<Statement> Connection::cachedStatement(std::string_view sql) {
    if (auto found = cache_.find(sql); found != cache_.end()) return found->second;
    auto statement = std::make_shared<Statement>(db_, sql, nullptr, true);
    remember(sql, statement);
    return statement;
}

void Connection::remember(std::string_view sql, std::shared_ptr<Statement> statement) {
    // At 64 entries the whole cache is emptied, with no tracking of which statements were used
    // last.
    if (cache_.size() >= maximumCachedStatements) cache_.clear();  // holders keep theirs alive
    cache_.emplace(std::string(sql), std::move(statement));
}

Statement Connection::prepare(std::string_view sql) {
    return Statement(db_, sql);
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

void Connection::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(db_, milliseconds);
}

}  // namespace zt
