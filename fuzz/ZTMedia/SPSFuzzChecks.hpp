// Invariants shared by the SPS reader fuzz targets.
#pragma once

#include <cstdlib>

#include "ZTMedia/DecoderConfiguration.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/MediaError.hpp"

namespace zt::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

template <class SPS>
void checkPicture(const SPS& sps) {
    require(sps.dimensions.width > 0 && sps.dimensions.height > 0);
    require(sps.dimensions.width <= sps.codedStorage.width &&
            sps.dimensions.height <= sps.codedStorage.height);
    require(sps.codedStorage.width <= VideoFormat::maxDimension &&
            sps.codedStorage.height <= VideoFormat::maxDimension);
    require(std::int64_t{sps.codedStorage.width} * sps.codedStorage.height <= VideoFormat::maxLumaSamples);
    require(sps.sampleAspectRatio.isSpecified() ||
            (sps.sampleAspectRatio.num == 0 && sps.sampleAspectRatio.den == 0));
    require(sps.chromaFormatIdc <= 3);
    require(sps.matrixCoefficients <= 255);
}

// A description made from these sets agrees with the reader, or is refused with a MediaError.
template <class SPS>
void checkDescription(VideoCodec codec, const ParameterSets& sets, const std::optional<SPS>& sps) {
    try {
        const FormatDescriptionRef description = VideoFormat::makeFormatDescription(codec, sets);
        require(sps.has_value());
        require(description->dimensions == sps->dimensions);
        require(description->presentationDimensions.height == sps->dimensions.height);
        require(description->presentationDimensions.width >= 0);
        require(description->fullRange == sps->fullRange);
        require(description->matrix == ycbcrMatrix(sps->matrixCoefficients));
        const Bytes& record = description->decoderConfiguration;
        require(!record.empty() && record[0] == 1);
        require(record.size() > sets.sps.front().size());
    } catch (const MediaError& error) {
        require(!sps.has_value() || error.kind() == MediaError::Kind::formatDescription);
        require(sps.has_value() || error.kind() == MediaError::Kind::formatDescription);
    }
}

}  // namespace zt::fuzz
