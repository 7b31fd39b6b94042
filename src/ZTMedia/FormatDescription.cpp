#include "ZTMedia/FormatDescription.hpp"

#include <algorithm>
#include <cmath>

#include "ZTMedia/DecoderConfiguration.hpp"
#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/H265SPS.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/Picture.hpp"

namespace zt::VideoFormat {
namespace {

struct PictureInfo {
    Dimensions dimensions;
    Dimensions codedStorage;
    SampleAspectRatio sar;
    bool fullRange = false;
    int bitDepthLuma = 8;
    int chromaFormat = 1;
};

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
    description->bitDepthLuma = info.bitDepthLuma;
    description->chromaFormat = info.chromaFormat;
    description->presentationDimensions = info.dimensions;
    if (info.sar.isSpecified() && info.sar.num != info.sar.den) {
        const double width = std::round(double(info.dimensions.width) * info.sar.num / info.sar.den);
        description->presentationDimensions.width =
            static_cast<std::int32_t>(std::clamp(width, 0.0, 2147483647.0));
    }
    description->decoderConfiguration = DecoderConfiguration::make(codec, sets);
    return description;
}

double aspectRatio(std::int32_t width, std::int32_t height) {
    return static_cast<double>(width) / static_cast<double>(std::max<std::int32_t>(height, 1));
}

double aspectRatio(const Picture& picture) {
    return aspectRatio(picture.size.width, picture.size.height);
}

}  // namespace zt::VideoFormat
