// A model's input or output array as raw storage: element type, shape and strides
// (in elements), read in place. Owning tensors hand out views of themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zt {

enum class TensorElement { float32, float16, other };

// IEEE 754 half precision, converted by hand (the compiler has no std::float16_t).
float halfToFloat(std::uint16_t half);
// Round to nearest, ties to even; overflow gives infinity, NaN stays NaN.
std::uint16_t floatToHalf(float value);

struct TensorView {
    TensorElement element = TensorElement::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    const void* data = nullptr;
    std::size_t count = 0;  // elements the storage holds

    // Element i of the storage, widened to float (callers check i < count).
    float at(std::size_t i) const {
        if (element == TensorElement::float16) {
            std::uint16_t h;
            std::memcpy(&h, static_cast<const std::byte*>(data) + 2 * i, 2);
            return halfToFloat(h);
        }
        float f;
        std::memcpy(&f, static_cast<const std::byte*>(data) + 4 * i, 4);
        return f;
    }
};

// Dense row-major strides of a shape.
std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape);

// A tensor that owns its storage (what an inference backend returns).
struct Tensor {
    TensorElement element = TensorElement::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    std::shared_ptr<const void> storage;
    std::size_t count = 0;

    TensorView view() const { return {element, shape, strides, storage.get(), count}; }
};

}  // namespace zt
