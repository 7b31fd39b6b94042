/*
 * Wraps one SQLite statement from preparation to finalizing, and reads its current row by column
 * name with strict type checks. A caller binds arguments, steps until false, and reads columns
 * between steps. Statement's own column readers let SQLite convert values, while Row finds the
 * column, checks its stored type and only then calls those readers. Failures surface as
 * DatabaseError. Text that holds only blanks or comments yields a null handle, which step treats
 * as already finished.
 */
#include "ZTStore/Statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/IndexDate.hpp"

namespace zt {

namespace {

// Semicolons count as blank, so "SELECT 1;;" passes as one statement. A trailing SQL comment does
// not count as blank.
bool isBlank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') return false;
    }
    return true;
}

[[noreturn]] void throwMismatch(std::string_view column, const char* what) {
    throw DatabaseError(SQLITE_MISMATCH, std::string("Column ") + std::string(column) + " " + what);
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql, std::string_view* tail, bool persistent) : db_(db) {
    const char* end = nullptr;
    const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement_, &end);
    // SQLite sets end just past the first statement. For "SELECT 1; SELECT 2" used is 9, sql_
    // keeps "SELECT 1;" and the rest is " SELECT 2".
    const std::size_t used = end ? static_cast<std::size_t>(end - sql.data()) : sql.size();
    sql_ = std::string(sql.substr(0, used));
    if (rc != SQLITE_OK) {
        // A constructor that throws never runs its destructor, so the handle is released here.
        // After a failed prepare it is null, and finalizing null does nothing, which leaves the
        // connection's error intact for the next lines.
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        throw DatabaseError(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sql_);
    }
    const std::string_view rest = sql.substr(used);
    // With a tail the caller can walk a script by preparing the rest again; without one, leftover
    // SQL is an error instead of being silently ignored.
    if (tail) {
        *tail = rest;
    } else if (!isBlank(rest)) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        throw DatabaseError(SQLITE_MISUSE, "More than one statement in the text", std::string(sql));
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

// The source gives up its handle, so exactly one of the two objects finalizes it.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      sql_(std::move(other.sql_)),
      columnNames_(std::move(other.columnNames_)) {}

void Statement::bind(const SQLArguments& arguments) {
    if (!statement_) {
        // With no handle there is nothing to bind to: an empty list is accepted, and any argument
        // is reported as out of range.
        if (!arguments.empty()) throw DatabaseError(SQLITE_RANGE, "Arguments for an empty statement", sql_);
        return;
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this must come
    // before the binds. Clearing then drops values, and borrowed pointers, from the previous
    // execution.
    reset();
    sqlite3_clear_bindings(statement_);
    // A schema change re-prepares the statement on its next step, and "SELECT *"
    // may then name other columns: map names afresh for every execution.
    columnNames_.clear();
    // Checked before the first bind, because SQLite would leave an unbound placeholder as NULL
    // without complaint. "a = ? AND b = ?" needs exactly two values.
    if (static_cast<int>(arguments.size()) != parameterCount()) {
        throw DatabaseError(SQLITE_RANGE,
                            "Expected " + std::to_string(parameterCount()) + " arguments, got " +
                                std::to_string(arguments.size()),
                            sql_);
    }
    // SQLite numbers parameters from 1, while result columns are numbered from 0.
    int index = 1;
    for (const SQLValue& value : arguments) {
        const int rc = std::visit(
            [&](const auto& v) -> int {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    return sqlite3_bind_null(statement_, index);
                } else if constexpr (std::is_same_v<V, std::int64_t>) {
                    return sqlite3_bind_int64(statement_, index, v);
                } else if constexpr (std::is_same_v<V, double>) {
                    return sqlite3_bind_double(statement_, index, v);
                } else if constexpr (std::is_same_v<V, std::string>) {
                    // Copied: the argument list may be a temporary that dies before the step.
                    return sqlite3_bind_text64(statement_, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8);
                } else {
                    ByteView bytes;
                    if constexpr (std::is_same_v<V, Bytes>) {
                        bytes = ByteView(v);
                    } else {
                        bytes = v.bytes;
                    }
                    // A null pointer would bind NULL; an empty blob is still a blob.
                    if (bytes.empty()) return sqlite3_bind_zeroblob(statement_, index, 0);
                    // Borrowed views are not copied; their owner keeps the bytes alive.
                    return sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(),
                                               std::is_same_v<V, Bytes> ? SQLITE_TRANSIENT : SQLITE_STATIC);
                }
            },
            value.storage());
        if (rc != SQLITE_OK) {
            const int code = rc;
            // A partly bound list must not be run later, nor keep pointing at borrowed bytes, so
            // everything bound so far is dropped before the throw.
            reset();
            sqlite3_clear_bindings(statement_);
            throw DatabaseError(code, "Binding argument " + std::to_string(index) + " failed", sql_);
        }
        ++index;
    }
}

bool Statement::step() {
    if (!statement_) return false;  // comments or blanks only
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Code and message are copied before the reset, since later calls on the connection may
    // replace them. If the connection recorded no error, the step's own result is used.
    const int code = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    reset();
    throw DatabaseError(code ? code : rc, std::move(message), sql_);
}

// The result is ignored because sqlite3_reset repeats the failure of the last step, which step has
// already thrown. A null handle is harmless here.
void Statement::reset() noexcept {
    sqlite3_reset(statement_);
}

void Statement::run() {
    while (step()) {
    }
}

int Statement::parameterCount() const {
    return sqlite3_bind_parameter_count(statement_);
}
int Statement::columnCount() const {
    return sqlite3_column_count(statement_);
}

// The names are collected on the first lookup after a bind and reused for later rows. Matching is
// exact and case-sensitive, and when two result columns share a name the leftmost wins.
int Statement::columnIndex(std::string_view name) const {
    if (columnNames_.empty()) {
        const int count = columnCount();
        columnNames_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* columnName = sqlite3_column_name(statement_, i);
            // SQLite may return null when out of memory; an empty entry keeps the later names at
            // their right positions.
            columnNames_.emplace_back(columnName ? columnName : "");
        }
    }
    for (std::size_t i = 0; i < columnNames_.size(); ++i) {
        if (columnNames_[i] == name) return static_cast<int>(i);
    }
    return -1;
}

bool Statement::isNull(int column) const {
    return columnType(column) == SQLITE_NULL;
}
// Ask for the type before reading the value: once SQLite has converted a column, the type it
// reports is no longer defined. Row's methods follow this order.
int Statement::columnType(int column) const {
    return sqlite3_column_type(statement_, column);
}
// No type check here: SQLite converts, so the text "12" reads as 12 and NULL reads as 0.
// Row::int64 refuses both.
std::int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}
double Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string_view Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The size is asked for after the text, because fetching the text may convert the value and
    // change its byte count.
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

ByteView Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty view; isNull tells them apart.
    return data ? ByteView(data, static_cast<std::size_t>(size)) : ByteView();
}

int Row::optionalIndex(std::string_view column) const {
    return statement_.columnIndex(column);
}

int Row::requiredIndex(std::string_view column) const {
    const int index = statement_.columnIndex(column);
    // The missing case must throw first, so that -1 never reaches SQLite as a column number.
    if (index < 0) throwMismatch(column, "is missing");
    if (statement_.isNull(index)) throwMismatch(column, "is NULL");
    return index;
}

std::string Row::text(std::string_view column) const {
    const int index = requiredIndex(column);
    if (statement_.columnType(index) != SQLITE_TEXT) throwMismatch(column, "is not text");
    // Copied, because the view dies at the next step or reset.
    return std::string(statement_.text(index));
}

std::optional<std::string> Row::optionalText(std::string_view column) const {
    const int index = optionalIndex(column);
    if (index < 0 || statement_.isNull(index)) return std::nullopt;
    // Only absence is forgiven: a value of the wrong type still throws, as it does in the other
    // optional readers.
    return text(column);
}

std::int64_t Row::int64(std::string_view column) const {
    const int index = requiredIndex(column);
    // A stored 3.0 is refused too, since its type is SQLITE_FLOAT.
    if (statement_.columnType(index) != SQLITE_INTEGER) throwMismatch(column, "is not an integer");
    return statement_.int64(index);
}

std::optional<std::int64_t> Row::optionalInt64(std::string_view column) const {
    const int index = optionalIndex(column);
    if (index < 0 || statement_.isNull(index)) return std::nullopt;
    return int64(column);
}

double Row::real(std::string_view column) const {
    const int index = requiredIndex(column);
    const int type = statement_.columnType(index);
    // Integers are accepted because a whole number may be stored as one: 5 reads as 5.0.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) throwMismatch(column, "is not a number");
    return statement_.real(index);
}

bool Row::boolean(std::string_view column) const {
    // Any nonzero integer is true, which fits SQLValue storing a bool as 1 or 0.
    return int64(column) != 0;
}

Bytes Row::blob(std::string_view column) const {
    const int index = requiredIndex(column);
    const int type = statement_.columnType(index);
    // Text is allowed as well and comes back as its raw bytes.
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) throwMismatch(column, "is not a blob");
    const ByteView bytes = statement_.blob(index);
    return Bytes(bytes.begin(), bytes.end());
}

std::optional<Bytes> Row::optionalBlob(std::string_view column) const {
    const int index = optionalIndex(column);
    if (index < 0 || statement_.isNull(index)) return std::nullopt;
    return blob(column);
}

Row::TimePoint Row::date(std::string_view column) const {
    const int index = requiredIndex(column);
    if (statement_.columnType(index) != SQLITE_TEXT) throwMismatch(column, "is not a date");
    const auto date = IndexDate::parse(statement_.text(index));
    // Text that does not parse gives the same error as a column of another type.
    if (!date) throwMismatch(column, "is not a date");
    return *date;
}

std::optional<Row::TimePoint> Row::optionalDate(std::string_view column) const {
    const int index = optionalIndex(column);
    if (index < 0 || statement_.isNull(index)) return std::nullopt;
    return date(column);
}

}  // namespace zt
