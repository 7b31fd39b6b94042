// Byte strings and the views and shared buffers built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
// Picture data shared by every consumer: copying the pointer never copies the bytes.
using SharedBytes = std::shared_ptr<const Bytes>;

inline SharedBytes makeShared(Bytes bytes) {
    return std::make_shared<const Bytes>(std::move(bytes));
}

inline Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline Bytes toBytes(ByteView view) {
    return Bytes(view.begin(), view.end());
}
inline std::string_view asText(ByteView view) {
    return {reinterpret_cast<const char*>(view.data()), view.size()};
}

// Appends the value most significant byte first.
inline void appendUInt32BE(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
inline void appendUInt16BE(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
// Writes the value most significant byte first at `p` (2 or 4 bytes).
inline void writeUInt16BE(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}
inline void writeUInt32BE(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}
inline std::uint16_t readUInt16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t readUInt32BE(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace zt
