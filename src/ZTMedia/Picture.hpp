// A decoded picture in "420v": 8-bit 4:2:0, a luma plane and an interleaved
// CbCr plane (NV12), video range ("420f": the same planes in full range), with the
// Y'CbCr matrix its stream signalled.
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
    static constexpr std::uint32_t format420f = fourCharCode('4', '2', '0', 'f');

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
    YCbCrMatrix matrix = YCbCrMatrix::unspecified;

    explicit operator bool() const { return luma != nullptr; }
    bool isFullRange() const { return pixelFormat == format420f; }
    int chromaWidthBytes() const { return (size.width + 1) / 2 * 2; }
    int chromaHeight() const { return (size.height + 1) / 2; }

    // One buffer holding both planes, strides rounded to 64 bytes.
    static Picture allocate(Dimensions size);
    // The planes packed without padding: width*height luma bytes, then the CbCr rows.
    Bytes packed() const;
};

// The matrix to turn a picture into colours with: the one its stream signalled, else
// BT.709 for pictures of 720 rows and more and BT.601 below (what cameras send when
// they say nothing). Never unspecified.
YCbCrMatrix displayMatrix(YCbCrMatrix signalled, Dimensions size);
inline YCbCrMatrix displayMatrix(const Picture& picture) {
    return displayMatrix(picture.matrix, picture.size);
}
// The luma weights Kr and Kb of a matrix (BT.601's for unspecified).
struct LumaWeights {
    double kr, kb;
};
LumaWeights lumaWeights(YCbCrMatrix matrix);
// libswscale's SWS_CS_* for a matrix (its default, BT.601, for unspecified).
int swscaleColorspace(YCbCrMatrix matrix);

}  // namespace zt
