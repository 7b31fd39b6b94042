// Y'CbCr to R'G'B' for decoded camera pictures, in 16.16 fixed point: in the matrix the
// picture's stream signalled (when it says nothing, `displayMatrix`'s choice by height),
// video range for "420v" and full range for "420f".
#pragma once

#include <cmath>
#include <cstdint>

#include "ZTMedia/Picture.hpp"

namespace zt {

class PictureColour {
  public:
    static constexpr std::uint32_t format420f = Picture::format420f;

    // Bi-planar 4:2:0 with planes that hold the picture's size.
    static bool usable(const Picture& picture) {
        return (picture.pixelFormat == Picture::format420v || picture.pixelFormat == format420f) &&
               picture.luma && picture.chroma && picture.size.width > 0 && picture.size.height > 0 &&
               picture.lumaStride >= picture.size.width && picture.chromaStride >= picture.chromaWidthBytes();
    }

    explicit PictureColour(const Picture& picture) {
        const bool fullRange = picture.pixelFormat == format420f;
        const auto [kr, kb] = lumaWeights(displayMatrix(picture));
        const double kg = 1 - kr - kb;
        const double ys = fullRange ? 1.0 : 255.0 / 219.0, cs = fullRange ? 1.0 : 255.0 / 224.0;
        const auto fixed = [](double v) { return static_cast<int>(std::lround(v * 65536)); };
        cy_ = fixed(ys);
        crR_ = fixed(2 * (1 - kr) * cs);
        cbB_ = fixed(2 * (1 - kb) * cs);
        cbG_ = fixed(2 * (1 - kb) * kb / kg * cs);
        crG_ = fixed(2 * (1 - kr) * kr / kg * cs);
        yOffset_ = fullRange ? 0 : 16;
    }

    void rgb(int y, int cb, int cr, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const {
        const int yy = (y - yOffset_) * cy_ + 32768;
        cb -= 128;
        cr -= 128;
        r = clamp((yy + crR_ * cr) >> 16);
        g = clamp((yy - cbG_ * cb - crG_ * cr) >> 16);
        b = clamp((yy + cbB_ * cb) >> 16);
    }

  private:
    static std::uint8_t clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

    int cy_, crR_, cbB_, cbG_, crG_, yOffset_;
};

}  // namespace zt
