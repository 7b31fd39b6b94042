// A value bound to one "?" placeholder. Statements only ever receive values
// this way; SQL text is never built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

class SQLValue {
  public:
    // A borrowed blob: the bytes must stay valid until the statement has run.
    struct BlobView {
        ByteView bytes;
    };
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string, Bytes, BlobView>;

    SQLValue() : storage_(nullptr) {}
    SQLValue(std::nullptr_t) : storage_(nullptr) {}
    SQLValue(bool value) : storage_(std::int64_t{value ? 1 : 0}) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) SQLValue(I value)
        : storage_(static_cast<std::int64_t>(value)) {}
    SQLValue(double value) : storage_(value) {}
    SQLValue(std::string value) : storage_(std::move(value)) {}
    SQLValue(std::string_view value) : storage_(std::string(value)) {}
    SQLValue(const char* value) : storage_(std::string(value)) {}
    SQLValue(Bytes value) : storage_(std::move(value)) {}
    SQLValue(BlobView value) : storage_(value) {}
    template <class T>
    SQLValue(const std::optional<T>& value) : SQLValue() {
        if (value) *this = SQLValue(*value);
    }

    static SQLValue borrowedBlob(ByteView bytes) { return SQLValue(BlobView{bytes}); }

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }

  private:
    Storage storage_;
};

using SQLArguments = std::vector<SQLValue>;

}  // namespace zt
