// Preview files as the menu bar reads them back: any bytes give either no menu
// image or a whole one, never a crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTFoundation/ThreadPool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zt::ThreadPool pool(1);
    static const auto cache = zt::CameraPreviewCache::create("/nonexistent", pool.makeQueue("preview"));
    static const zt::UUID camera = zt::UUID::random();
    cache->setMenuImage(camera, std::span<const std::uint8_t>(data, size));
    const auto images = cache->menuImages({camera});
    if (auto it = images.find(camera); it != images.end()) {
        const auto& image = *it->second;
        if (image.width <= 0 || image.height <= 0) std::abort();
        if (image.rgba.size() != std::size_t(image.width) * image.height * 4) std::abort();
    }
    return 0;
}
