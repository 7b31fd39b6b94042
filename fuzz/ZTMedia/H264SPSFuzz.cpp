// Fuzzes the H.264 SPS reader and the format description built on it.
#include <cstddef>
#include <cstdint>

#include "SPSFuzzChecks.hpp"
#include "ZTMedia/H264SPS.hpp"

// Reads the input twice and demands equal fields, so a result that depends on anything but the
// bytes fails, then holds the reader's result against the description built from the same SPS.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const ByteView input(data, size);
    const auto sps = H264SPS::parse(input);
    if (sps) {
        fuzz::checkPicture(*sps);
        fuzz::check(!sps->maxNumReorderFrames || *sps->maxNumReorderFrames <= 16);
        const auto again = H264SPS::parse(input);
        fuzz::check(again && again->dimensions == sps->dimensions &&
                    again->sampleAspectRatio == sps->sampleAspectRatio &&
                    again->maxNumReorderFrames == sps->maxNumReorderFrames);
    }
    // The low five bits hold the NAL unit type: 0x67 & 0x1F is 7, an SPS. The size test comes
    // first because empty input has no data[0].
    if (size > 0 && (data[0] & 0x1F) == 7) {
        const ParameterSets sets({}, {Bytes(data, data + size)}, {Bytes{0x68, 0xCE, 0x38, 0x80}});
        fuzz::checkDescription(VideoCodec::h264, sets, sps);
    }
    return 0;
}
