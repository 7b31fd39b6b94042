// The user's preferences: one JSON file per store, read once, written whole and
// atomically on every change, usable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

// A key-value store kept in one JSON object. Values keep their JSON types; bytes
// are kept as {"$bytes": "<padded Base64>"} (an object with exactly that one key).
// A typed read of a value of another type gives no value, so callers fall back
// to their default. Values of forms this version does not know are kept as they
// are and written back unchanged.
//
// A file that cannot be parsed (not JSON, truncated, not an object, larger than
// maxFileBytes) gives an empty store, one error log line, and is renamed aside
// ("<name>.damaged-<unix seconds>") before anything is written in its place. A
// file that exists but cannot be read leaves the store in memory only: it is
// never overwritten unread.
class UserDefaults {
  public:
    static constexpr std::uintmax_t maxFileBytes = 32 * 1024 * 1024;

    // $XDG_CONFIG_HOME/zentaro (default ~/.config/zentaro), read afresh each call.
    static std::filesystem::path directory();
    // directory()/defaults.json.
    static std::shared_ptr<UserDefaults> standard();
    // directory()/<name>.json; nothing for a name that is empty, ".", "..", holds
    // "/" or NUL, or is longer than a file name may be.
    static std::shared_ptr<UserDefaults> suite(std::string_view name);
    // The store of one file. Every call for the same path returns the same store.
    static std::shared_ptr<UserDefaults> open(const std::filesystem::path& file);
    // A store of its own over the file, read now (tools and tests: two stores on one
    // file would overwrite each other's changes).
    static std::shared_ptr<UserDefaults> openUnshared(const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }

    std::optional<std::string> string(std::string_view key) const;
    // Whole numbers that fit a signed 64-bit integer.
    std::optional<std::int64_t> integer(std::string_view key) const;
    // Any number.
    std::optional<double> number(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<Bytes> bytes(std::string_view key) const;
    std::optional<nlohmann::json::array_t> array(std::string_view key) const;
    // The stored JSON as it stands (bytes in their tagged form).
    std::optional<nlohmann::json> value(std::string_view key) const;
    std::vector<std::string> keys() const;

    void setString(std::string_view key, std::string_view value);
    void setInteger(std::string_view key, std::int64_t value);
    void setNumber(std::string_view key, double value);  // non-finite values are not stored
    void setBoolean(std::string_view key, bool value);
    void setBytes(std::string_view key, ByteView value);
    // Any JSON value (arrays, objects; bytes inside them through bytesValue).
    void setValue(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    // The tagged form of bytes, and its reading (no value for anything else).
    static nlohmann::json bytesValue(ByteView bytes);
    static std::optional<Bytes> bytesFrom(const nlohmann::json& value);

    // Whether changes reach the file (false when the file could not be read or moved
    // aside). A failed write is logged and the next change tries again.
    bool isPersisting() const;

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    explicit UserDefaults(std::filesystem::path file);  // use open()

  private:
    // A value and its serialised form in the file ("key":value), kept so a change
    // re-serialises only the entry that changed.
    struct Entry {
        nlohmann::json value;
        std::string text;
    };
    static Entry entry(std::string_view key, nlohmann::json value);
    const nlohmann::json* find(std::string_view key) const;  // with mutex_ held
    void put(std::string key, nlohmann::json value);
    void load();
    void commit(std::unique_lock<std::mutex> lock);
    void writeFile(const std::string& text, std::uint64_t version);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards values_, version_, persisting_
    std::map<std::string, Entry, std::less<>> values_;
    std::uint64_t version_ = 0;
    bool persisting_ = true;

    std::mutex writeMutex_;  // one writer at a time; guards written_
    std::uint64_t written_ = 0;
};

}  // namespace zt
