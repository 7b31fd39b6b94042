/*
 * Allocates two-plane pictures, copies them out without row padding, and maps a stream's colour
 * matrix to luma weights and libswscale constants. The matrix functions are independent of the
 * pixel data, and an unspecified matrix falls back to BT.601 in all but displayMatrix, which goes
 * by the picture's height.
 */
#include "ZTMedia/Picture.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

namespace zt {

Picture Picture::allocate(Dimensions size) {
    Picture picture;
    picture.size = size;
    // Rounds up to a multiple of 64: a width of 1000 gives 1024. Both plane sizes are then
    // multiples of 64 too, so the chroma plane starts aligned and the total meets aligned_alloc's
    // size rule.
    const std::size_t lumaStride = (static_cast<std::size_t>(size.width) + 63) / 64 * 64;
    const std::size_t chromaStride = lumaStride;
    const std::size_t lumaBytes = lumaStride * static_cast<std::size_t>(size.height);
    const std::size_t chromaBytes = chromaStride * static_cast<std::size_t>(picture.chromaHeight());
    void* memory = std::aligned_alloc(64, lumaBytes + chromaBytes + 64);
    if (memory == nullptr) throw std::bad_alloc();
    // The planes are plain pointers into this block, which is freed when the last copy of the
    // picture goes. Its contents start out uninitialised.
    picture.storage = std::shared_ptr<void>(memory, [](void* p) { std::free(p); });
    picture.luma = static_cast<std::uint8_t*>(memory);
    picture.lumaStride = static_cast<int>(lumaStride);
    picture.chroma = picture.luma + lumaBytes;
    picture.chromaStride = static_cast<int>(chromaStride);
    return picture;
}

YCbCrMatrix displayMatrix(YCbCrMatrix signalled, Dimensions size) {
    if (signalled != YCbCrMatrix::unspecified) return signalled;
    return size.height >= 720 ? YCbCrMatrix::bt709 : YCbCrMatrix::bt601;
}

LumaWeights lumaWeights(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::bt709:
            return {0.2126, 0.0722};
        case YCbCrMatrix::bt2020:
            return {0.2627, 0.0593};
        case YCbCrMatrix::bt601:
        case YCbCrMatrix::unspecified:
            break;
    }
    return {0.299, 0.114};
}

int swscaleColorspace(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::bt709:
            return SWS_CS_ITU709;
        case YCbCrMatrix::bt2020:
            return SWS_CS_BT2020;
        case YCbCrMatrix::bt601:
        case YCbCrMatrix::unspecified:
            break;
    }
    return SWS_CS_ITU601;
}

Bytes Picture::packed() const {
    Bytes out;
    if (!*this) return out;
    const auto width = static_cast<std::size_t>(size.width);
    const auto chromaWidth = static_cast<std::size_t>(chromaWidthBytes());
    // A 5x3 picture takes 15 luma bytes and two chroma rows of 6, 27 in all.
    out.resize(width * static_cast<std::size_t>(size.height) +
               chromaWidth * static_cast<std::size_t>(chromaHeight()));
    std::uint8_t* p = out.data();
    for (int y = 0; y < size.height; ++y, p += width)
        std::memcpy(p, luma + std::ptrdiff_t{y} * lumaStride, width);
    for (int y = 0; y < chromaHeight(); ++y, p += chromaWidth)
        std::memcpy(p, chroma + std::ptrdiff_t{y} * chromaStride, chromaWidth);
    return out;
}

}  // namespace zt
