// A decoded picture in "420v": 8-bit 4:2:0, a luma plane and an interleaved
// CbCr plane (NV12), video range.
#pragma once

#include <cstdint>
#include <memory>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FormatDescription.hpp"

namespace zt {

// Copying a Picture shares its planes (like retaining a pixel buffer); a picture
// is never written once it has been handed out.
struct Picture {
    static constexpr std::uint32_t format420v = fourCharCode('4', '2', '0', 'v');

    Dimensions size;
    std::uint32_t pixelFormat = format420v;
    std::uint8_t* luma = nullptr;
    int lumaStride = 0;
    // size.height / 2 rounded up rows of (size.width rounded up to even) bytes: Cb, Cr, Cb, Cr...
    std::uint8_t* chroma = nullptr;
    int chromaStride = 0;
    // The presentation time of the sample it was decoded from, in that sample's timescale.
    std::int64_t presentationTicks = 0;
    // Keeps both planes alive (our own buffer, or a decoder frame they point into).
    std::shared_ptr<void> storage;

    explicit operator bool() const { return luma != nullptr; }
    int chromaWidthBytes() const { return (size.width + 1) / 2 * 2; }
    int chromaHeight() const { return (size.height + 1) / 2; }

    // One buffer holding both planes, strides rounded to 64 bytes.
    static Picture allocate(Dimensions size);
    // The planes packed without padding: width*height luma bytes, then the CbCr rows.
    Bytes packed() const;
};

}  // namespace zt
