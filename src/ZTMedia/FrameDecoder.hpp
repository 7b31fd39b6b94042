// Synchronous decode of single access units to "420v" pictures, for code that
// looks at a frame rather than shows it (diagnostics, previews, thumbnails, analysis).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/Picture.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

namespace detail {
class DecoderSession;
class PictureConverter;
}  // namespace detail

// Used from one executor at a time. Decodes exactly what it is given: a caller that
// starts on, or resumes after a gap with, a non-keyframe gets a decode error or no picture.
class FrameDecoder {
  public:
    explicit FrameDecoder(std::uint32_t pixelFormat = Picture::format420v);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // The unit's picture, or none when the decoder gave none for it. Throws MediaError:
    // missingParameterSets / formatDescription (the session is kept), decoderCreation
    // (the next call tries again), decode (the session is kept).
    std::optional<Picture> decode(const AccessUnit& unit);
    // Forgets every reference picture, keeping the decoder open: the next unit must be
    // a keyframe. Pictures already returned stay valid.
    void flush();

    // Coded size of the current format description; none before the first description.
    std::optional<Dimensions> dimensions() const { return factory_.dimensions(); }
    std::uint32_t pixelFormat() const { return pixelFormat_; }
    // Decoder sessions made so far (a session is kept while it can take the format).
    std::uint64_t sessionsCreated() const { return sessionsCreated_; }

  private:
    SampleBufferFactory factory_;
    std::unique_ptr<detail::DecoderSession> session_;
    std::unique_ptr<detail::PictureConverter> converter_;
    std::uint32_t pixelFormat_;
    std::uint64_t sessionsCreated_ = 0;
};

}  // namespace zt
