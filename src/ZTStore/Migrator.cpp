/*
 * Applies registered SQL steps in registration order and records each one in a table of the same
 * database. migrate first reads what is already recorded, then gives each remaining step its own
 * write transaction.
 */
#include "ZTStore/Migrator.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "ZTStore/Database.hpp"
#include "ZTStore/DatabaseError.hpp"

namespace zt {

namespace {

constexpr std::string_view tableExistsSQL =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?";
constexpr std::string_view createTableSQL =
    "CREATE TABLE schemaMigration (identifier TEXT NOT NULL PRIMARY KEY)";
constexpr std::string_view isAppliedSQL = "SELECT count(*) FROM schemaMigration WHERE identifier = ?";
constexpr std::string_view recordSQL = "INSERT INTO schemaMigration (identifier) VALUES (?)";

struct Identifier {
    std::string value;
    static Identifier decode(const Row& row) { return {row.text("identifier")}; }
};

}  // namespace

void Migrator::registerMigration(std::string identifier, std::string sql) {
    if (std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end()) {
        throw DatabaseError(SQLITE_MISUSE, "Migration registered twice: " + identifier);
    }
    // identifiers_ and sql_ are parallel: one index names the same migration in both, so they must
    // grow together.
    identifiers_.push_back(std::move(identifier));
    sql_.push_back(std::move(sql));
}

// A count beyond the registered number gives a full copy.
Migrator Migrator::prefix(std::size_t count) const {
    Migrator older;
    for (std::size_t i = 0; i < count && i < identifiers_.size(); ++i) {
        older.registerMigration(identifiers_[i], sql_[i]);
    }
    return older;
}

Migrator Migrator::without(std::string_view identifier) const {
    Migrator rest;
    for (std::size_t i = 0; i < identifiers_.size(); ++i) {
        if (identifiers_[i] != identifier) rest.registerMigration(identifiers_[i], sql_[i]);
    }
    return rest;
}

void Migrator::migrate(Database& database) const {
    // Checked inside each write transaction, so two processes opening one file
    // at once never apply a migration twice.
    const std::vector<std::string> applied = appliedIdentifiers(database);
    for (std::size_t i = 0; i < identifiers_.size(); ++i) {
        // This list only saves needless write transactions; it may be out of date by the time the
        // write begins, and the check inside decides.
        if (std::find(applied.begin(), applied.end(), identifiers_[i]) != applied.end()) continue;
        database.write([&](Connection& connection) {
            // Without the table nothing can have been applied, so it is created and the lookup
            // skipped.
            if (connection.fetchInt64(tableExistsSQL, {std::string(bookkeepingTable)}).value_or(0) == 0) {
                connection.execute(createTableSQL);
            } else if (connection.fetchInt64(isAppliedSQL, {identifiers_[i]}).value_or(0) != 0) {
                return;
            }
            // The step and its record commit together, so a failing step leaves neither. With a, b
            // and c registered and a applied, a failure in c still keeps b, which committed
            // earlier.
            connection.execute(sql_[i]);
            connection.execute(recordSQL, {identifiers_[i]});
        });
    }
}

std::vector<std::string> Migrator::appliedIdentifiers(Database& database) {
    return database.read([](Connection& connection) {
        std::vector<std::string> applied;
        // A new file has no table yet, and selecting from it would throw, so the answer is an
        // empty list.
        if (connection.fetchInt64(tableExistsSQL, {std::string(bookkeepingTable)}).value_or(0) == 0)
            return applied;
        for (auto& row :
             connection.fetchAll<Identifier>("SELECT identifier FROM schemaMigration ORDER BY rowid")) {
            applied.push_back(std::move(row.value));
        }
        return applied;
    });
}

}  // namespace zt
