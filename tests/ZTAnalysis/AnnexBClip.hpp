// Loads a committed raw H.264 clip (one access unit delimiter per picture) and decodes
// it with the media pipeline's FrameDecoder, as the stream analyser would.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZTMedia/FrameDecoder.hpp"
#include "support/media/TestStreams.hpp"

namespace zt::test {

inline std::vector<Picture> decodeAnnexBClip(const std::string& path, int width, int height,
                                             int ticksPerPicture = 9000) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("missing fixture " + path);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Each picture starts at an access unit delimiter (00 00 00 01 09).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1 &&
            (bytes[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    EncodedStream stream;
    stream.codec = VideoCodec::h264;
    stream.width = width;
    stream.height = height;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        EncodedPicture picture;
        picture.annexB.assign(bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end));
        picture.pts90k = static_cast<std::int64_t>(k) * ticksPerPicture;
        stream.pictures.push_back(std::move(picture));
    }
    FrameDecoder decoder;
    std::vector<Picture> pictures;
    for (const AccessUnit& unit : toAccessUnits(stream))
        if (auto picture = decoder.decode(unit)) pictures.push_back(std::move(*picture));
    return pictures;
}

}  // namespace zt::test
