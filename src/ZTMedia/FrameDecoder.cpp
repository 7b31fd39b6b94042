/*
 * Decodes access units one at a time: the factory turns a unit into a format description and a
 * sample, the session decodes it, and the converter makes the picture.
 */
#include "ZTMedia/FrameDecoder.hpp"

#include "ZTMedia/DecoderSession.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace zt {

FrameDecoder::FrameDecoder(std::uint32_t pixelFormat)
    : converter_(std::make_unique<detail::PictureConverter>()), pixelFormat_(pixelFormat) {}

FrameDecoder::~FrameDecoder() = default;

std::optional<Picture> FrameDecoder::decode(const AccessUnit& unit) {
    auto [description, changed] = factory_.formatDescriptionFor(unit);
    if (session_ && changed && session_->canAccept(*description)) {
        session_->adopt(description);
    } else if (!session_ || changed) {
        // The old session goes first, so when creation throws, session_ is empty and the next call
        // tries again even if the format has not changed.
        session_.reset();
        if (pixelFormat_ != Picture::format420v) throw MediaError::decoderCreation(AVERROR(ENOSYS));
        session_ = std::make_unique<detail::DecoderSession>(description, detail::DecoderSession::Options{});
        ++sessionsCreated_;
    }
    const SampleBuffer sample = factory_.makeSampleBuffer(unit, false, false);
    detail::FramePtr frame = session_->decode(sample);
    if (!frame) return std::nullopt;
    return converter_->convert(std::move(frame));
}

void FrameDecoder::flush() {
    if (session_) session_->flush();
}

}  // namespace zt
