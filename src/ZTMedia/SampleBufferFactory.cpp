/*
 * Wraps access units as sample buffers and builds a new format description only when the stream's
 * format changes. makeSampleBuffer() takes the description from formatDescriptionFor(), which
 * caches the last one beside the generation and parameter sets it was built from; dimensions()
 * reads the same cache.
 */
#include "ZTMedia/SampleBufferFactory.hpp"

namespace zt {
namespace {

const SharedBytes& emptyBytes() {
    // Built once and shared by the units that carry no data, so the sample's data pointer is still
    // set.
    static const SharedBytes empty = makeShared({});
    return empty;
}

}  // namespace

SampleBufferFactory::Result SampleBufferFactory::formatDescriptionFor(const AccessUnit& unit) {
    // Parameter sets and codec are compared as well as the generation, so a change in any of them
    // rebuilds the description. The flag in the result is true only for a new one.
    if (formatDescription_ && generation_ == unit.formatGeneration && parameterSets_ == unit.parameterSets &&
        formatDescription_->codec == unit.codec)
        return {formatDescription_, false};
    FormatDescriptionRef description = VideoFormat::makeFormatDescription(unit.codec, unit.parameterSets);
    const Dimensions presentation = description->presentationDimensions;
    if (presentation.width > 0 && presentation.height > 0)
        presentationAspectRatio_ = double(presentation.width) / double(presentation.height);
    else
        presentationAspectRatio_.reset();
    // The cache is written only once the new description exists, so an exception while building it
    // leaves the old entry whole.
    formatDescription_ = description;
    generation_ = unit.formatGeneration;
    parameterSets_ = unit.parameterSets;
    return {std::move(description), true};
}

SampleBuffer SampleBufferFactory::makeSampleBuffer(const AccessUnit& unit, bool displayImmediately,
                                                   bool doNotDisplay) {
    Result result = formatDescriptionFor(unit);
    // A timescale of 0 or below would divide by zero or run time backwards downstream.
    if (unit.clockRate <= 0) throw MediaError::sampleBuffer(MediaError::Status::invalidTimescale);
    SampleBuffer sample;
    sample.formatDescription = std::move(result.description);
    // The unit's bytes are shared, not copied: they are immutable once assembled.
    sample.data = unit.data ? unit.data : emptyBytes();
    // Ticks and rate pass through unrounded: 180000 ticks at a rate of 90000 are 2 seconds.
    sample.presentationTime = {unit.ptsTicks, unit.clockRate};
    sample.attachments.notSync = !unit.isKeyframe;
    sample.attachments.dependsOnOthers = !unit.isKeyframe;
    sample.attachments.displayImmediately = displayImmediately;
    sample.attachments.doNotDisplay = doNotDisplay;
    sample.reordered = unit.reorderDepth > 0;
    return sample;
}

std::optional<Dimensions> SampleBufferFactory::dimensions() const {
    if (!formatDescription_) return std::nullopt;
    return formatDescription_->dimensions;
}

}  // namespace zt
