// One media section of a session description (RFC 4566): the media line and
// the control, rtpmap and fmtp attributes the player needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

struct MediaDescription {
    struct RTPMap {
        std::string encoding;  // upper case, never empty
        std::int64_t clockRate = 90000;
        bool operator==(const RTPMap&) const = default;
    };

    std::string kind;  // lower case: "video", "audio", ...
    std::vector<std::uint8_t> payloadTypes;
    std::optional<std::string> control;
    std::map<std::uint8_t, RTPMap> rtpMaps;
    // Parameter names in lower case, values as written.
    std::map<std::uint8_t, std::map<std::string, std::string>> formatParameters;

    bool operator==(const MediaDescription&) const = default;

    // The value of an "m=" line (without "m="). Never fails.
    static MediaDescription fromMediaLine(std::string_view value);
    // The value of an "a=" line (without "a=") inside this media section.
    void apply(std::string_view attribute);
};

}  // namespace zt
