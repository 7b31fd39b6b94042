// A prepared SQLite statement with positional binding, and the current row of a
// stepped statement read by column name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTStore/SQLValue.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zt {

class Statement {
  public:
    // Prepares the first statement of sql; the rest of the text is left in *tail
    // (or must be blank when tail is null). Throws DatabaseError.
    Statement(sqlite3* db, std::string_view sql, std::string_view* tail = nullptr, bool persistent = false);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Resets the statement and binds one value per placeholder, in order. The count must match.
    void bind(const SQLArguments& arguments);
    // True while a row is available; false once done. Throws DatabaseError on any other result.
    bool step();
    void reset() noexcept;
    // Steps to the end, for statements that return no rows of interest.
    void run();

    int parameterCount() const;
    int columnCount() const;
    // The position of a result column, or -1.
    int columnIndex(std::string_view name) const;

    bool isNull(int column) const;
    int columnType(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    // Valid until the next step or reset.
    std::string_view text(int column) const;
    ByteView blob(int column) const;

    sqlite3_stmt* handle() const { return statement_; }
    const std::string& sql() const { return sql_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    std::string sql_;
    mutable std::vector<std::string> columnNames_;
};

// Resets a statement on every exit from a scope, so a cached statement never
// keeps a read transaction or its bindings alive.
class StatementResetGuard {
  public:
    explicit StatementResetGuard(Statement& statement) : statement_(statement) {}
    ~StatementResetGuard() { statement_.reset(); }
    StatementResetGuard(const StatementResetGuard&) = delete;
    StatementResetGuard& operator=(const StatementResetGuard&) = delete;

  private:
    Statement& statement_;
};

// The current row of a statement. Required fields throw DatabaseError
// (SQLITE_MISMATCH) when the column is missing, NULL or of the wrong type;
// optional fields read a missing column or NULL as absent.
class Row {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit Row(const Statement& statement) : statement_(statement) {}

    std::string text(std::string_view column) const;
    std::optional<std::string> optionalText(std::string_view column) const;
    std::int64_t int64(std::string_view column) const;
    std::optional<std::int64_t> optionalInt64(std::string_view column) const;
    double real(std::string_view column) const;
    bool boolean(std::string_view column) const;
    Bytes blob(std::string_view column) const;
    std::optional<Bytes> optionalBlob(std::string_view column) const;
    TimePoint date(std::string_view column) const;
    std::optional<TimePoint> optionalDate(std::string_view column) const;

    const Statement& statement() const { return statement_; }

  private:
    int requiredIndex(std::string_view column) const;
    int optionalIndex(std::string_view column) const;

    const Statement& statement_;
};

}  // namespace zt
