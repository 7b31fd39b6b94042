// One live picture as handed to the phone relay.
#pragma once

#include <cstdint>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

// A picture of one camera's live view, filled from an access unit. The picture
// bytes are shared, never copied, between the engine and the relay.
struct RelayFrame {
    VideoCodec codec;
    SharedBytes data;          // NAL units, each behind a 4-byte big-endian length
    std::int64_t time;         // presentation time in ticks
    std::int32_t timescale;    // ticks per second
    std::uint32_t generation;  // parameter-set generation
    std::uint64_t sequence;    // running number within the feed
    bool keyframe;
    ParameterSets parameters;
};

}  // namespace zt
