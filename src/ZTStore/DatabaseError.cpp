/*
 * Builds the what() text from the message and SQLite's own wording for the code, as in "Busy
 * (database is locked, code 5)".
 */
#include "ZTStore/DatabaseError.hpp"

#include <sqlite3.h>

namespace zt {

namespace {

std::string describe(int code, const std::string& message) {
    std::string text = message;
    text += " (";
    text += sqlite3_errstr(code);
    text += ", code ";
    text += std::to_string(code);
    text += ")";
    return text;
}

}  // namespace

DatabaseError::DatabaseError(int resultCode, std::string message, std::string sql)
    : std::runtime_error(describe(resultCode, message)),
      resultCode_(resultCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

}  // namespace zt
