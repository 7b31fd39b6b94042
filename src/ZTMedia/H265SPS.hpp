// The parts of an H.265 sequence parameter set (ITU-T H.265 7.3.2.2) that size and
// describe the picture, plus the profile fields an hvcC record repeats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FormatDescription.hpp"

namespace zt {

struct H265ProfileTierLevel {
    std::uint8_t profileSpace = 0;
    bool tierFlag = false;
    std::uint8_t profileIdc = 0;
    std::uint32_t profileCompatibilityFlags = 0;
    // progressive_source_flag ... the 48 constraint bits, most significant first.
    std::uint64_t constraintIndicatorFlags = 0;
    std::uint8_t levelIdc = 0;
};

struct H265SPS {
    std::uint8_t vpsId = 0;
    std::uint8_t maxSubLayers = 1;
    bool temporalIdNesting = false;
    // sps_max_num_reorder_pics of the highest sub-layer: B-frames when above 0.
    std::uint32_t maxNumReorderPics = 0;
    H265ProfileTierLevel profile;
    std::uint32_t spsId = 0;
    std::uint32_t chromaFormatIdc = 1;
    std::uint32_t bitDepthLuma = 8;
    std::uint32_t bitDepthChroma = 8;
    // pic_width/height_in_luma_samples, before the conformance window.
    Dimensions codedStorage;
    // The conformance window applied.
    Dimensions dimensions;
    SampleAspectRatio sampleAspectRatio;
    bool fullRange = false;
    // VUI matrix_coefficients (ITU-T H.273); 2, unspecified, when the set has none.
    std::uint32_t matrixCoefficients = 2;

    // Takes the whole NAL unit (two header bytes included). Absent when the unit is
    // not an SPS, is cut short, or declares a picture of zero or absurd size.
    static std::optional<H265SPS> parse(ByteView nalUnit);
};

}  // namespace zt
