/*
 * Maps each codec to its text name and back, so the two functions must keep the same spellings.
 */
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

std::string_view rawValue(VideoCodec codec) {
    return codec == VideoCodec::h264 ? "H.264" : "H.265";
}

std::optional<VideoCodec> videoCodecFromRawValue(std::string_view text) {
    if (text == "H.264") return VideoCodec::h264;
    if (text == "H.265") return VideoCodec::hevc;
    return std::nullopt;
}

}  // namespace zt
