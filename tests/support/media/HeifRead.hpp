// What libheif (with libde265) reads back from HEIC bytes we wrote: the pictures in the
// file, the primary one's size and its middle pixel in RGB.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <memory>

#include "ZTFoundation/Bytes.hpp"

namespace zt::test {

struct HeifPicture {
    int images = 0;
    int width = 0, height = 0;
    std::uint8_t r = 0, g = 0, b = 0;  // the middle pixel
};

inline HeifPicture readHeif(const Bytes& bytes) {
    HeifPicture out;
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return out;
    out.images = heif_context_get_number_of_top_level_images(context.get());
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return out;
    out.width = heif_image_handle_get_width(handle);
    out.height = heif_image_handle_get_height(handle);
    heif_image* image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
        heif_error_Ok) {
        int stride = 0;
        const std::uint8_t* rgb = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const std::uint8_t* px = rgb + (out.height / 2) * stride + (out.width / 2) * 3;
        out.r = px[0];
        out.g = px[1];
        out.b = px[2];
        heif_image_release(image);
    }
    heif_image_handle_release(handle);
    return out;
}

}  // namespace zt::test
