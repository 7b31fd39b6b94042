// Shared by the fuzz targets: a failed invariant aborts, so the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace zt::fuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// The input as text, as a camera or a user would hand it over.
inline std::string textOf(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace zt::fuzz
