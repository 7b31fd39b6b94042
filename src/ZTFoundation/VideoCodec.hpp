// The codec of a video stream.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace zt {

enum class VideoCodec { h264, hevc };

// "H.264" or "H.265"; also the textual description.
std::string_view rawValue(VideoCodec codec);
// Only the two exact raw values (case-sensitive, untrimmed) give a codec.
std::optional<VideoCodec> videoCodecFromRawValue(std::string_view text);

}  // namespace zt

template <>
struct std::hash<zt::VideoCodec> {
    std::size_t operator()(zt::VideoCodec codec) const noexcept {
        return std::hash<std::string_view>{}(zt::rawValue(codec));
    }
};
