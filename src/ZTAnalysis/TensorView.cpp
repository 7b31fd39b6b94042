/*
 * Converts between 32-bit floats and half precision with integer operations on their bit patterns,
 * and works out strides for tightly packed arrays. Both conversions split a value into sign,
 * exponent and mantissa and treat subnormals apart, because their leading one is not implied.
 */
#include "ZTAnalysis/TensorView.hpp"

#include <bit>
#include <cmath>

namespace zt {

float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent biases are 15 and 127, hence 112: 0x3C00 has exponent 15, becomes 127 and
        // reads as 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the mantissa.
        int e = -1;
        // For 0x0001 ten shifts bring up the leading bit and leave e at 9, so the exponent is 103,
        // which is 2^-24.
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400u) == 0);
        bits = sign | (static_cast<std::uint32_t>(112 - e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7E00u);   // NaN
    if (magnitude >= 0x47800000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // >= 65536: infinity
    if (magnitude < 0x38800000u) {
        // Subnormal or zero in half precision: shift with round to nearest even.
        if (magnitude < 0x33000000u) return sign;  // below half the smallest subnormal
        const std::uint32_t e = magnitude >> 23;
        const std::uint32_t m = (magnitude & 0x7FFFFFu) | 0x800000u;
        // The range checks above leave e in 102...112, so shift stays in 14...24 and the 32-bit
        // shifts below are defined.
        const std::uint32_t shift = 126 - e;  // value = m * 2^(e - 150), a subnormal k * 2^-24
        const std::uint32_t kept = m >> shift;
        const std::uint32_t rest = m & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        std::uint32_t result = kept;
        if (rest > halfway || (rest == halfway && (kept & 1))) ++result;
        // Rounding up from 0x3FF gives 0x400, which is already the correct smallest normal value.
        return static_cast<std::uint16_t>(sign | result);
    }
    std::uint32_t result = ((magnitude >> 13) - (112u << 10));
    const std::uint32_t rest = magnitude & 0x1FFFu;
    // 65520 gives 0x7BFF with a remainder of exactly half; the odd result rounds up to 0x7C00,
    // infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1))) ++result;  // may carry into infinity
    return static_cast<std::uint16_t>(sign | result);
}

std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    // Filled from the back: shape {1, 3, 384, 384} gives {442368, 147456, 384, 1}.
    for (std::size_t i = shape.size(); i > 1; --i) strides[i - 2] = strides[i - 1] * shape[i - 1];
    return strides;
}

}  // namespace zt
