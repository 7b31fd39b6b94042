// Invariants shared by the SPS reader fuzz targets.
#pragma once

#include "ZTMedia/DecoderConfiguration.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/MediaError.hpp"
#include "common/FuzzChecks.hpp"

namespace zt::fuzz {

// Both SPS targets share these templates: one tests the fields of a parsed SPS alone, the other
// ties them to the format description. The second also takes an empty result, because a set the
// reader refuses must not yield a description.
template <class SPS>
void checkPicture(const SPS& sps) {
    check(sps.dimensions.width > 0 && sps.dimensions.height > 0);
    check(sps.dimensions.width <= sps.codedStorage.width && sps.dimensions.height <= sps.codedStorage.height);
    check(sps.codedStorage.width <= VideoFormat::maxDimension &&
          sps.codedStorage.height <= VideoFormat::maxDimension);
    // Widened before multiplying, so the product cannot overflow int before it is compared.
    check(std::int64_t{sps.codedStorage.width} * sps.codedStorage.height <= VideoFormat::maxLumaSamples);
    // An unspecified ratio has one form, 0:0; a half-filled one such as 4:0 fails unless
    // isSpecified() accepts it.
    check(sps.sampleAspectRatio.isSpecified() ||
          (sps.sampleAspectRatio.num == 0 && sps.sampleAspectRatio.den == 0));
    check(sps.chromaFormatIdc <= 3);
    check(sps.matrixCoefficients <= 255);
}

// A description made from these sets agrees with the reader, or is refused with a MediaError.
template <class SPS>
void checkDescription(VideoCodec codec, const ParameterSets& sets, const std::optional<SPS>& sps) {
    try {
        const FormatDescriptionRef description = VideoFormat::makeFormatDescription(codec, sets);
        // Must precede the comparisons below, which dereference sps.
        check(sps.has_value());
        check(description->dimensions == sps->dimensions);
        check(description->presentationDimensions.height == sps->dimensions.height);
        check(description->presentationDimensions.width >= 0);
        check(description->fullRange == sps->fullRange);
        check(description->matrix == ycbcrMatrix(sps->matrixCoefficients));
        const Bytes& record = description->decoderConfiguration;
        check(!record.empty() && record[0] == 1);
        // The record has to be longer than the SPS it was built from, so an empty or cut record
        // fails.
        check(record.size() > sets.sps.front().size());
    } catch (const MediaError& error) {
        // With a parsed SPS the first check demands the formatDescription kind, without one the
        // second does.
        check(!sps.has_value() || error.kind() == MediaError::Kind::formatDescription);
        check(sps.has_value() || error.kind() == MediaError::Kind::formatDescription);
    }
}

}  // namespace zt::fuzz
