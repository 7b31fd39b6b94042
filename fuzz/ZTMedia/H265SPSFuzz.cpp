// Fuzzes the H.265 SPS reader and the format description built on it.
#include <cstddef>
#include <cstdint>

#include "SPSFuzzChecks.hpp"
#include "ZTMedia/H265SPS.hpp"

// Runs the reader twice on the same bytes to show its result is repeatable, then compares that
// result with the description made from the same SPS.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const ByteView input(data, size);
    const auto sps = H265SPS::parse(input);
    if (sps) {
        fuzz::checkPicture(*sps);
        fuzz::check(sps->maxSubLayers >= 1 && sps->maxSubLayers <= 7);
        fuzz::check(sps->maxNumReorderPics <= 16);
        const auto again = H265SPS::parse(input);
        fuzz::check(again && again->dimensions == sps->dimensions &&
                    again->sampleAspectRatio == sps->sampleAspectRatio);
    }
    // In H.265 the type lies above the lowest bit: 0x42 >> 1 is 33, an SPS. The fixed sets around
    // it have types 32 (VPS) and 34 (PPS).
    if (size > 0 && ((data[0] >> 1) & 0x3F) == 33) {
        const ParameterSets sets({Bytes{0x40, 0x01, 0x0C, 0x01}}, {Bytes(data, data + size)},
                                 {Bytes{0x44, 0x01, 0xC1, 0x72}});
        fuzz::checkDescription(VideoCodec::hevc, sets, sps);
    }
    return 0;
}
