/*
 * Builds the shared, immutable description of a stream from its parameter sets. The SPS parser for
 * the codec supplies sizes, colour and sample format through one common struct, and the avcC or
 * hvcC record is added last. Sets that are incomplete or unreadable end in an exception, so a
 * caller never receives a partly filled description.
 */
#include "ZTMedia/FormatDescription.hpp"

#include <algorithm>
#include <cmath>

#include "ZTMedia/DecoderConfiguration.hpp"
#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/H265SPS.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/Picture.hpp"

namespace zt {

// Codes 5 and 6 give the same value, so a stream switching between them does not count as a change
// of matrix. Code 2, unspecified in H.273, takes the default branch.
YCbCrMatrix ycbcrMatrix(std::uint32_t matrixCoefficients) {
    switch (matrixCoefficients) {
        case 1:
            return YCbCrMatrix::bt709;
        case 5:  // BT.470 B/G
        case 6:  // SMPTE 170M
            return YCbCrMatrix::bt601;
        case 9:  // BT.2020 non-constant luminance
            return YCbCrMatrix::bt2020;
        default:
            return YCbCrMatrix::unspecified;
    }
}

}  // namespace zt

namespace zt::VideoFormat {
namespace {

// The fields both SPS types share, so the code after parsing need not know the codec.
struct PictureInfo {
    Dimensions dimensions;
    Dimensions codedStorage;
    SampleAspectRatio sar;
    bool fullRange = false;
    YCbCrMatrix matrix = YCbCrMatrix::unspecified;
    int bitDepthLuma = 8;
    int chromaFormat = 1;
};

// Later sets are parsed only to validate them; the values come from the first. The list must not
// be empty, since first is dereferenced without a test.
template <class SPS>
PictureInfo readPictureInfo(const std::vector<Bytes>& spsList) {
    std::optional<SPS> first;
    // Every SPS must be readable: a picture may refer to any of them.
    for (const Bytes& set : spsList) {
        auto sps = SPS::parse(set);
        if (!sps) throw MediaError::formatDescription(MediaError::Status::invalidParameterSet);
        if (!first) first = std::move(sps);
    }
    return {first->dimensions,
            first->codedStorage,
            first->sampleAspectRatio,
            first->fullRange,
            ycbcrMatrix(first->matrixCoefficients),
            static_cast<int>(first->bitDepthLuma),
            static_cast<int>(first->chromaFormatIdc)};
}

}  // namespace

FormatDescriptionRef makeFormatDescription(VideoCodec codec, const ParameterSets& sets) {
    if (!sets.isComplete(codec)) throw MediaError::missingParameterSets();
    const PictureInfo info =
        codec == VideoCodec::hevc ? readPictureInfo<H265SPS>(sets.sps) : readPictureInfo<H264SPS>(sets.sps);

    auto description = std::make_shared<FormatDescription>();
    description->codec = codec;
    description->mediaSubtype = codec == VideoCodec::hevc ? FormatDescription::hvc1 : FormatDescription::avc1;
    description->sets = sets;
    description->parameterSets = sets.ordered(codec);
    description->dimensions = info.dimensions;
    description->codedStorage = info.codedStorage;
    description->pixelAspectRatio = info.sar;
    description->fullRange = info.fullRange;
    description->matrix = info.matrix;
    description->bitDepthLuma = info.bitDepthLuma;
    description->chromaFormat = info.chromaFormat;
    description->presentationDimensions = info.dimensions;
    // A ratio that is missing or square leaves the width alone. For 720x576 at 16:11, 720 * 16 /
    // 11 = 1047.27, which rounds to 1047; the height stays 576.
    if (info.sar.isSpecified() && info.sar.num != info.sar.den) {
        const double width = std::round(double(info.dimensions.width) * info.sar.num / info.sar.den);
        // Extreme ratios can exceed 32 bits, and casting an out-of-range double to an integer is
        // undefined, hence the clamp first.
        description->presentationDimensions.width =
            static_cast<std::int32_t>(std::clamp(width, 0.0, 2147483647.0));
    }
    description->decoderConfiguration = DecoderConfiguration::make(codec, sets);
    return description;
}

double aspectRatio(std::int32_t width, std::int32_t height) {
    // A zero or negative height counts as 1, so 1920 by 0 gives 1920.0 instead of infinity.
    return static_cast<double>(width) / static_cast<double>(std::max<std::int32_t>(height, 1));
}

double aspectRatio(const Picture& picture) {
    // Uses the stored size, without any pixel aspect ratio.
    return aspectRatio(picture.size.width, picture.size.height);
}

}  // namespace zt::VideoFormat
