/*
 * Maps a NAL unit's type number to its role; any codec other than H.264 is read as HEVC. For
 * example, 0x67 in H.264 gives type 7, an SPS, and 0x40 in HEVC gives type 32, a VPS.
 */
#include "ZTFoundation/NALHeader.hpp"

namespace zt {

NALHeader::Role NALHeader::role(std::uint8_t firstByte, VideoCodec codec) {
    if (codec == VideoCodec::h264) {
        switch (h264Type(firstByte)) {
            case 7:
                return Role::sps;
            case 8:
                return Role::pps;
            case 5:
                return Role::keySlice;
            case 1:
            case 2:
            case 3:
            case 4:
                return Role::slice;
            case 9:
            case 12:
                return Role::discardable;
            default:
                return Role::other;
        }
    }
    const auto type = hevcType(firstByte);
    if (type == 32) return Role::vps;
    if (type == 33) return Role::sps;
    if (type == 34) return Role::pps;
    if (type >= 16 && type <= 23) return Role::keySlice;
    // Must follow the 16 to 23 test, or key slices would be reported as plain ones.
    if (type <= 31) return Role::slice;
    if (type == 35 || type == 38) return Role::discardable;
    return Role::other;
}

}  // namespace zt
