// The parts of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1) that size
// and describe the picture.
#pragma once

#include <cstdint>
#include <optional>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FormatDescription.hpp"

namespace zt {

struct H264SPS {
    std::uint8_t profileIdc = 0;
    std::uint8_t constraintFlags = 0;
    std::uint8_t levelIdc = 0;
    std::uint32_t spsId = 0;
    std::uint32_t chromaFormatIdc = 1;
    std::uint32_t bitDepthLuma = 8;
    std::uint32_t bitDepthChroma = 8;
    bool frameMbsOnly = true;
    // Whole macroblocks, before cropping.
    Dimensions codedStorage;
    // The frame cropping window applied.
    Dimensions dimensions;
    SampleAspectRatio sampleAspectRatio;
    bool fullRange = false;
    // VUI matrix_coefficients (ITU-T H.273); 2, unspecified, when the set has none.
    std::uint32_t matrixCoefficients = 2;
    // From the VUI bitstream restriction: how many pictures may precede one in decode
    // order and follow it in output order (B-frames); none when not declared.
    std::optional<std::uint32_t> maxNumReorderFrames;

    // Takes the whole NAL unit (header byte included). Absent when the unit is not an
    // SPS, is cut short, or declares a picture of zero or absurd size.
    static std::optional<H264SPS> parse(ByteView nalUnit);
};

// The sample aspect ratios of aspect_ratio_idc 1...16 (H.264 table E-1, shared by H.265).
SampleAspectRatio sampleAspectRatioFromIdc(std::uint32_t idc);

}  // namespace zt
