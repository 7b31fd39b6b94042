// What one NAL unit is to the access-unit assembler, read from its first header byte.
#pragma once

#include <cstdint>

#include "ZTFoundation/VideoCodec.hpp"

namespace zt::NALHeader {

enum class Role { vps, sps, pps, keySlice, slice, discardable, other };

constexpr std::uint8_t h264Type(std::uint8_t firstByte) {
    return firstByte & 0x1F;
}
constexpr std::uint8_t hevcType(std::uint8_t firstByte) {
    return (firstByte >> 1) & 0x3F;
}
Role role(std::uint8_t firstByte, VideoCodec codec);

}  // namespace zt::NALHeader
