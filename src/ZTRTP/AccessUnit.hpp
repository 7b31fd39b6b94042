// One coded picture as the RTP receive path hands it to every consumer.
#pragma once

#include <cstdint>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

struct AccessUnit {
    VideoCodec codec = VideoCodec::h264;
    // The picture's NAL units, each after a 4-byte big-endian length; never
    // parameter sets, delimiters or filler. Shared: copies of the unit share the bytes.
    SharedBytes data;
    std::int64_t ptsTicks = 0;
    std::int32_t clockRate = 90'000;
    bool isKeyframe = false;
    std::uint32_t formatGeneration = 0;
    ParameterSets parameterSets;
    // Units arrive in decode order; this counts them (within one receive session).
    std::int64_t decodeOrder = 0;
    // Pictures may come out of presentation order (B-frames): the most pictures that precede
    // one in decode order and follow it in presentation order, as known so far; 0: none.
    std::int32_t reorderDepth = 0;

    double presentationSeconds() const {
        return static_cast<double>(ptsTicks) / static_cast<double>(clockRate);
    }
    ByteView bytes() const { return data ? ByteView(*data) : ByteView(); }
    std::size_t size() const { return data ? data->size() : 0; }
};

}  // namespace zt
