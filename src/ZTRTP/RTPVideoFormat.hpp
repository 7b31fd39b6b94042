// What the RTP receive path needs to know of one video stream, whatever described it.
#pragma once

#include <cstdint>

#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

struct RTPVideoFormat {
    VideoCodec codec = VideoCodec::h264;
    std::uint8_t payloadType = 0;
    // Always > 0 when built from a session description (a missing or unusable rate gives 90,000).
    std::int64_t clockRate = 90000;
    // Sent out of band; in-band sets replace them.
    ParameterSets parameterSets;
    // H.265 only: payloads carry DONL/DOND fields (sprop-max-don-diff > 0).
    bool hevcCarriesDON = false;

    bool operator==(const RTPVideoFormat&) const = default;
};

}  // namespace zt
