// The one video stream the player receives: codec, RTP payload type and clock,
// the control address for SETUP and the out-of-band parameter sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"
#include "ZTRTP/RTPVideoFormat.hpp"
#include "ZTRTSP/MediaDescription.hpp"

namespace zt {

struct VideoTrack {
    VideoCodec codec = VideoCodec::h264;
    std::uint8_t payloadType = 0;
    // Always > 0: a missing, unreadable or non-positive rtpmap rate gives 90,000.
    std::int64_t clockRate = 90000;
    // The media-level control attribute, not yet resolved against the base address.
    std::optional<std::string> control;
    ParameterSets parameterSets;
    // H.265 only: payloads carry DONL/DOND fields (sprop-max-don-diff > 0).
    bool hevcCarriesDON = false;

    bool operator==(const VideoTrack&) const = default;

    // What the RTP receiver needs of this track.
    RTPVideoFormat rtpFormat() const {
        return {codec, payloadType, clockRate, parameterSets, hevcCarriesDON};
    }

    // The first H.264 or H.265 payload type of the media section, or no value.
    static std::optional<VideoTrack> fromMedia(const MediaDescription& media);
};

}  // namespace zt
