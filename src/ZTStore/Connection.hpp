// One SQLite connection, used by one thread at a time (the pool hands it out).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZTStore/SQLValue.hpp"
#include "ZTStore/Statement.hpp"

struct sqlite3;

namespace zt {

class Connection {
  public:
    // writer: opens or creates the file; reader: opens an existing file (made read-only by the pool).
    enum class Mode { writer, reader };

    // ":memory:" gives a private in-memory database.
    static std::unique_ptr<Connection> open(const std::string& path, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a text of one or more statements; the arguments are consumed in order,
    // each statement taking as many as it has placeholders.
    void execute(std::string_view sql, const SQLArguments& arguments = {});

    // Every row of a single-statement query, decoded by Record::decode(const Row&).
    template <class Record>
    std::vector<Record> fetchAll(std::string_view sql, const SQLArguments& arguments = {}) {
        std::shared_ptr<Statement> statement = cachedStatement(sql);
        StatementResetGuard guard(*statement);
        statement->bind(arguments);
        std::vector<Record> records;
        const Row row(*statement);
        while (statement->step()) records.push_back(Record::decode(row));
        return records;
    }

    // The first column of the first row as an integer; absent when there is no row or it is NULL.
    std::optional<std::int64_t> fetchInt64(std::string_view sql, const SQLArguments& arguments = {});
    std::optional<std::string> fetchText(std::string_view sql, const SQLArguments& arguments = {});

    // A prepared statement kept for reuse on this connection (bounded cache).
    std::shared_ptr<Statement> cachedStatement(std::string_view sql);
    // A statement prepared for one use.
    Statement prepare(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    sqlite3* handle() const { return db_; }
    void setBusyTimeout(int milliseconds);

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    explicit Connection(sqlite3* db) : db_(db) {}
    void remember(std::string_view sql, std::shared_ptr<Statement> statement);

    sqlite3* db_;
    std::unordered_map<std::string, std::shared_ptr<Statement>, TextHash, std::equal_to<>> cache_;
};

}  // namespace zt
