// An ordered RTSP header list: names and values exactly as added or received,
// duplicates kept, lookups ignoring the case of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt {

struct RTSPHeaderField {
    std::string name;
    std::string value;
    bool operator==(const RTSPHeaderField&) const = default;
};

class RTSPHeaders {
  public:
    using Field = RTSPHeaderField;
    std::vector<Field> fields;

    RTSPHeaders() = default;
    explicit RTSPHeaders(std::vector<Field> fields) : fields(std::move(fields)) {}
    RTSPHeaders(std::initializer_list<Field> list) : fields(list) {}

    // The first field whose name equals `name` ignoring case.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    // Removes every field of that name, then appends: a set field moves to the end.
    void set(std::string name, std::string value);
    void append(std::string name, std::string value);
    // "CSeq" trimmed and read as an integer.
    std::optional<std::int64_t> cseq() const;

    auto begin() const { return fields.begin(); }
    auto end() const { return fields.end(); }
    std::size_t size() const { return fields.size(); }
    bool empty() const { return fields.empty(); }

    bool operator==(const RTSPHeaders&) const = default;
    std::size_t hashValue() const;

    // Index of the first field named `name` ignoring case.
    std::optional<std::size_t> indexOf(std::string_view name) const;
};

}  // namespace zt

template <>
struct std::hash<zt::RTSPHeaders> {
    std::size_t operator()(const zt::RTSPHeaders& headers) const noexcept { return headers.hashValue(); }
};
