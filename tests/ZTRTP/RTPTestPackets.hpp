// Small builders of RTP packets and NAL units for the RTP tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ZTFoundation/Bytes.hpp"

namespace zt::test {

// Takes ints so that tests can write plain literals; each value keeps its low eight bits.
inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A unit of `size` bytes starting with `header` (then a counting pattern).
inline Bytes nal(std::initializer_list<int> header, std::size_t size) {
    // The header is written whole even when `size` is smaller. After a one-byte header the pattern
    // starts with 1 * 7 + 1 = 8.
    Bytes out = bytesOf(header);
    for (std::size_t i = out.size(); i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return out;
}

// Tests fill this by position, as in {10, 1000, payload, true, 96, 1}, so the order of the fields
// is part of its use.
struct PacketFields {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    Bytes payload;
    bool marker = false;
    std::uint8_t payloadType = 96;
    std::uint32_t ssrc = 0x11223344;
};

inline Bytes rtpPacket(const PacketFields& fields) {
    // Version 2 with no padding, extension or CSRCs; a test that needs such a bit sets it in the
    // finished bytes.
    Bytes out{0x80, static_cast<std::uint8_t>((fields.marker ? 0x80 : 0) | (fields.payloadType & 0x7F))};
    appendUInt16BE(out, fields.sequence);
    appendUInt32BE(out, fields.timestamp);
    appendUInt32BE(out, fields.ssrc);
    out.insert(out.end(), fields.payload.begin(), fields.payload.end());
    return out;
}

// Puts a four-byte big-endian length before each unit, the layout in which the tests expect an
// access unit's bytes.
inline Bytes lengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& unit : units) {
        appendUInt32BE(out, static_cast<std::uint32_t>(unit.size()));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace zt::test
