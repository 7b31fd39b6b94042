// Named schema migrations, applied once each, in registration order, each in
// its own transaction together with the row that records it. Identifiers
// recorded by a newer version and unknown here are left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zt {

class Database;

class Migrator {
  public:
    // The bookkeeping table: one text primary-key column of applied identifiers.
    static constexpr std::string_view bookkeepingTable = "schemaMigration";

    void registerMigration(std::string identifier, std::string sql);
    // Throws DatabaseError; migrations that completed before a failing one stay recorded.
    void migrate(Database& database) const;

    const std::vector<std::string>& identifiers() const { return identifiers_; }
    // The first count migrations, as an older version registered them.
    Migrator prefix(std::size_t count) const;
    // All but the named migration.
    Migrator without(std::string_view identifier) const;
    static std::vector<std::string> appliedIdentifiers(Database& database);

  private:
    std::vector<std::string> identifiers_;
    std::vector<std::string> sql_;
};

}  // namespace zt
