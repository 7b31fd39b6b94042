/*
 * Checks an RTP header in one pass and records where the payload lies, as offsets into the buffer.
 * The parse and parsing forms all rest on parseLayout and differ in who owns the bytes and how a
 * failure is reported.
 */
#include "ZTRTP/RTPPacket.hpp"

namespace zt {

const char* RTPPacket::ParseError::what() const noexcept {
    switch (kind_) {
        case Kind::tooShort:
            return "RTP packet too short";
        case Kind::badVersion:
            return "RTP packet with a version other than 2";
        case Kind::badExtension:
            return "RTP header extension runs past the packet";
        case Kind::badPadding:
            return "RTP padding count does not fit the packet";
    }
    return "malformed RTP packet";
}

// `layout` is written only after every check has passed, so a failure leaves it untouched.
// Example: first byte 0xB2 (extension, padding, 2 CSRCs) gives h = 20; one extension word makes it
// 28; in a 40-byte packet ending in 4, the payload is the 8 bytes from 28.
std::optional<RTPPacket::ParseError::Kind> RTPPacket::parseLayout(ByteView packet, Layout& layout) noexcept {
    using Kind = ParseError::Kind;
    const std::size_t n = packet.size();
    if (n < 12) return Kind::tooShort;
    const std::uint8_t first = packet[0];
    if ((first >> 6) != 2) return Kind::badVersion;
    std::size_t h = 12 + 4 * std::size_t{first & 0x0Fu};
    if (h > n) return Kind::tooShort;
    if (first & 0x10) {
        if (n - h < 4) return Kind::badExtension;
        const std::size_t words = readUInt16BE(packet.data() + h + 2);
        h += 4 + 4 * words;
        if (h > n) return Kind::badExtension;
    }
    std::size_t end = n;
    if (first & 0x20) {
        // Without this check the last header byte would be read as the padding count.
        if (h == n) return Kind::badPadding;
        const std::size_t padding = packet[n - 1];
        // The count includes its own byte, so 0 is invalid; padding that fills all the space after
        // the header leaves an empty payload.
        if (padding == 0 || n - h < padding) return Kind::badPadding;
        end = n - padding;
    }
    layout.marker = (packet[1] & 0x80) != 0;
    layout.payloadType = packet[1] & 0x7F;
    layout.sequenceNumber = readUInt16BE(packet.data() + 2);
    layout.timestamp = readUInt32BE(packet.data() + 4);
    layout.ssrc = readUInt32BE(packet.data() + 8);
    layout.payloadOffset = h;
    layout.payloadSize = end - h;
    return std::nullopt;
}

std::optional<RTPPacket> RTPPacket::parse(SharedBytes packet, ParseError::Kind* error) noexcept {
    Layout layout;
    // A null buffer is parsed as an empty packet and fails with tooShort.
    const ByteView bytes = packet ? ByteView(*packet) : ByteView();
    if (auto failure = parseLayout(bytes, layout)) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    RTPPacket result;
    result.marker = layout.marker;
    result.payloadType = layout.payloadType;
    result.sequenceNumber = layout.sequenceNumber;
    result.timestamp = layout.timestamp;
    result.ssrc = layout.ssrc;
    result.buffer_ = std::move(packet);
    result.payloadOffset_ = layout.payloadOffset;
    result.payloadSize_ = layout.payloadSize;
    return result;
}

RTPPacket RTPPacket::parsing(SharedBytes packet) {
    ParseError::Kind kind{};
    auto result = parse(std::move(packet), &kind);
    if (!result) throw ParseError(kind);
    return std::move(*result);
}

RTPPacket RTPPacket::parsing(ByteView packet) {
    Layout layout;
    // Checked before copying, so a malformed packet costs no allocation; the copy is then parsed
    // again to set the offsets.
    if (auto failure = parseLayout(packet, layout)) throw ParseError(*failure);
    return parsing(makeShared(toBytes(packet)));
}

}  // namespace zt
