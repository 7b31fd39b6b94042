// Fuzzes the decoding of model outputs: the first bytes choose the two arrays' element
// types, shapes and strides, the rest is their storage. Decoding either fails as
// incompatible or gives vehicles inside the picture with a confidence in (0, 1].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZTAnalysis/VehicleDetector.hpp"
#include "common/FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    if (size < 16) return 0;
    const auto element = [](std::uint8_t b) {
        return b % 3 == 0   ? TensorElement::float32
               : b % 3 == 1 ? TensorElement::float16
                            : TensorElement::other;
    };
    const auto small = [](std::uint8_t b) { return static_cast<std::int64_t>(b % 24) - 2; };
    const std::uint8_t* p = data;
    const std::vector<std::uint8_t> storage(data + 16, data + size);
    const auto view = [&](const std::uint8_t* h) {
        TensorView v;
        v.element = element(h[0]);
        v.shape = {small(h[1]) / 8, small(h[2]), small(h[3]) * (h[0] & 0x80 ? 8 : 1)};
        v.strides = {1, small(h[4]), small(h[5])};
        if (h[6] & 1) v.strides.pop_back();
        v.data = storage.data();
        const std::size_t width = v.element == TensorElement::float16 ? 2 : 4;
        v.count = storage.size() / width;
        return v;
    };
    const TensorView boxes = view(p);
    const TensorView logits = view(p + 8);
    try {
        for (const SceneDetection& d : VehicleDetector::decodeOutputs(boxes, logits)) {
            zt::fuzz::check(d.kind == SceneKind::vehicle);
            zt::fuzz::check(d.box.x >= 0 && d.box.y >= 0 && d.box.width > 0 && d.box.height > 0);
            zt::fuzz::check(d.box.x + d.box.width <= 1 + 1e-12 && d.box.y + d.box.height <= 1 + 1e-12);
            zt::fuzz::check(d.confidence > 0 && d.confidence <= 1);
        }
    } catch (const ModelError&) {
    }
    return 0;
}
