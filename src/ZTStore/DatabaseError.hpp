// The one failure type of the SQLite access layer: an SQLite result code and a message.
#pragma once

#include <stdexcept>
#include <string>

namespace zt {

class DatabaseError : public std::runtime_error {
  public:
    // resultCode is an SQLite (extended) result code, e.g. SQLITE_CONSTRAINT_PRIMARYKEY.
    DatabaseError(int resultCode, std::string message, std::string sql = {});

    int resultCode() const { return resultCode_; }
    // The primary code (SQLITE_CONSTRAINT for SQLITE_CONSTRAINT_PRIMARYKEY).
    int primaryResultCode() const { return resultCode_ & 0xff; }
    const std::string& message() const { return message_; }
    // The statement that failed, when there was one.
    const std::string& sql() const { return sql_; }

  private:
    int resultCode_;
    std::string message_;
    std::string sql_;
};

}  // namespace zt
