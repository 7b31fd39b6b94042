// Sequence parameter set fields that H.264 and H.265 code the same way.
#pragma once

#include <cstdint>
#include <optional>

#include "ZTMedia/BitReader.hpp"
#include "ZTMedia/FormatDescription.hpp"

namespace zt {

// Reads vui_parameters_present_flag and, when set, the leading VUI fields that matter for
// display: the sample aspect ratio, the full-range flag and the matrix coefficients. A VUI
// cut short within the first two counts as absent (the matrix is left as it was when its
// colour description is cut short); an unspecified ratio comes back as {}.
void readVUIDisplayFields(BitReader& r, SampleAspectRatio& sampleAspectRatio, bool& fullRange,
                          std::uint32_t& matrixCoefficients);

// The same for an H.264 VUI, read on to its bitstream restriction: max_num_reorder_frames
// when the VUI declares it, none when absent or cut short.
std::optional<std::uint32_t> readH264VUI(BitReader& r, SampleAspectRatio& sampleAspectRatio, bool& fullRange,
                                         std::uint32_t& matrixCoefficients);

}  // namespace zt
