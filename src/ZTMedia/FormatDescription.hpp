// A stream's decoder configuration as every media consumer sees it: codec,
// ordered parameter sets, picture sizes and the avcC/hvcC record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

struct Picture;

constexpr std::uint32_t fourCharCode(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

struct Dimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Dimensions&) const = default;
};

// The matrix coefficients a stream signals in its VUI: the ones cameras use, and
// unspecified for none or any other.
enum class YCbCrMatrix { unspecified, bt601, bt709, bt2020 };
// From an ITU-T H.273 matrix_coefficients code (FFmpeg's AVColorSpace uses the same).
YCbCrMatrix ycbcrMatrix(std::uint32_t matrixCoefficients);

// Sample (pixel) aspect ratio; 0:0 when the stream does not say.
struct SampleAspectRatio {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    bool isSpecified() const { return num != 0 && den != 0; }
    bool operator==(const SampleAspectRatio&) const = default;
};

// Immutable once made; shared by every sample buffer that refers to it.
struct FormatDescription {
    static constexpr std::uint32_t avc1 = fourCharCode('a', 'v', 'c', '1');
    static constexpr std::uint32_t hvc1 = fourCharCode('h', 'v', 'c', '1');

    VideoCodec codec = VideoCodec::h264;
    // 'avc1' or 'hvc1'.
    std::uint32_t mediaSubtype = avc1;
    // The sets it was made from, and the same sets in decoder order (HEVC: VPS, SPS, PPS).
    ParameterSets sets;
    std::vector<Bytes> parameterSets;
    // Samples carry NAL units behind a big-endian length of this many bytes.
    int nalUnitLengthSize = 4;
    // Size of the decoded picture: the cropping (conformance) window applied.
    Dimensions dimensions;
    // Size before cropping (whole macroblocks / coding blocks).
    Dimensions codedStorage;
    SampleAspectRatio pixelAspectRatio;
    // `dimensions` with the pixel aspect ratio applied to the width.
    Dimensions presentationDimensions;
    // Luma/chroma in full range (VUI video_full_range_flag).
    bool fullRange = false;
    // VUI matrix_coefficients.
    YCbCrMatrix matrix = YCbCrMatrix::unspecified;
    int bitDepthLuma = 8;
    int chromaFormat = 1;
    // The ISO/IEC 14496-15 record: avcC for H.264, hvcC for H.265 (4-byte NAL lengths).
    Bytes decoderConfiguration;
};

using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

namespace VideoFormat {

// Pictures larger than the top level of either standard allows are refused.
constexpr std::int32_t maxDimension = 16384;
constexpr std::int64_t maxLumaSamples = 35'651'584;

// Throws MediaError: missingParameterSets before reading anything when the sets are
// incomplete for the codec; formatDescription(status) when the sets are refused.
FormatDescriptionRef makeFormatDescription(VideoCodec codec, const ParameterSets& sets);

// width / max(height, 1).
double aspectRatio(std::int32_t width, std::int32_t height);
double aspectRatio(const Picture& picture);

}  // namespace VideoFormat

}  // namespace zt
