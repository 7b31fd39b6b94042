// A camera's session description (RFC 4566) as far as the player reads it, and
// the choice of the video track to play.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTRTSP/MediaDescription.hpp"
#include "ZTRTSP/VideoTrack.hpp"

namespace zt {

struct SessionDescription {
    std::optional<std::string> control;  // session-level control attribute
    std::vector<MediaDescription> media;

    bool operator==(const SessionDescription&) const = default;

    // Never fails: unused and malformed lines are skipped.
    static SessionDescription parse(std::string_view text);

    // The track of the first video media section that yields one.
    std::optional<VideoTrack> videoTrack() const;
    // Encoding names of every video section that yields no track (for the
    // "unsupported codec" message): rtpmap encoding, "JPEG" for 26, else "PT<n>".
    std::vector<std::string> videoEncodings() const;
};

}  // namespace zt
