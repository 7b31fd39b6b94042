// Still JPEG pictures turned into what a camera's decoder hands the analyser:
// bi-planar 4:2:0, video range, BT.709 for HD sizes and BT.601 below.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZTAnalysis/AnalysisImage.hpp"

namespace zt::test {

// Reads a JPEG from the test picture folder, decompresses it to packed RGB and converts that to a
// luma plane plus an interleaved chroma plane. stillPicture chains the two steps for callers that
// have just a file name. A file that is empty, missing or undecodable ends in std::runtime_error,
// so a test does not go on with a blank picture.
inline const std::filesystem::path stillPictures = ZT_PICTURES_DIR;

struct RGBPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // R, G, B per pixel, rows packed
};

inline RGBPicture decodeJPEG(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) throw std::runtime_error("cannot read " + file.string());
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    RGBPicture out;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) == 0) {
        out = {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
        // The pitch of 0 means rows without padding, which the index arithmetic in toCameraPicture
        // relies on.
        if (tjDecompress2(handle, bytes.data(), bytes.size(), out.pixels.data(), width, 0, height, TJPF_RGB,
                          TJFLAG_ACCURATEDCT) != 0)
            out = {};
    }
    // Released before the check below can throw, so a failed decode does not leak the handle.
    tjDestroy(handle);
    if (out.pixels.empty()) throw std::runtime_error("cannot decode " + file.string());
    return out;
}

// R'G'B' to Y'CbCr in doubles, chroma the mean of each 2 x 2 block; sizes cut to even.
inline AnalysisImage toCameraPicture(const RGBPicture& rgb) {
    // Clearing the lowest bit turns 33 x 17 into 32 x 16, so each chroma sample has a full 2 x 2
    // block to average.
    const int w = rgb.width & ~1, h = rgb.height & ~1;
    AnalysisImage image{Picture::allocate({w, h})};
    const Picture& p = image.pixels;
    const bool hd = h >= 720 || w >= 1280;
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const auto at = [&](int x, int y, int c) {
        return rgb.pixels[(static_cast<std::size_t>(y) * rgb.width + x) * 3 + c] / 255.0;
    };
    const auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double luma = kr * at(x, y, 0) + kg * at(x, y, 1) + kb * at(x, y, 2);
            p.luma[y * p.lumaStride + x] = byte(16 + 219 * luma);
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            double cb = 0, cr = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const double r = at(2 * x + dx, 2 * y + dy, 0), g = at(2 * x + dx, 2 * y + dy, 1),
                                 b = at(2 * x + dx, 2 * y + dy, 2);
                    const double luma = kr * r + kg * g + kb * b;
                    // Pure blue gives (1 - kb) / (2 * (1 - kb)) = 0.5, the upper end of the range,
                    // which is stored below as 128 + 224 * 0.5 = 240. The division by 4 makes the
                    // sum a mean over the block.
                    cb += (b - luma) / (2 * (1 - kb)) / 4;
                    cr += (r - luma) / (2 * (1 - kr)) / 4;
                }
            p.chroma[y * p.chromaStride + 2 * x] = byte(128 + 224 * cb);
            p.chroma[y * p.chromaStride + 2 * x + 1] = byte(128 + 224 * cr);
        }
    return image;
}

inline AnalysisImage stillPicture(const std::string& name) {
    return toCameraPicture(decodeJPEG(stillPictures / name));
}

}  // namespace zt::test
