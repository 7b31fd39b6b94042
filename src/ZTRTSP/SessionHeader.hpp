// The "Session" field of a SETUP reply: identifier and optional timeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

struct SessionHeader {
    std::string id;  // never empty when parsed
    std::optional<std::int64_t> timeoutSeconds;

    // No value when the identifier is missing or blank.
    static std::optional<SessionHeader> parse(std::string_view value);
    bool operator==(const SessionHeader&) const = default;
};

}  // namespace zt
