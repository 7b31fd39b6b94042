// RTP header parsing of arbitrary bytes: both forms agree, the payload lies inside the
// packet after the fixed header, and the fields are those of the bytes.
#include <cstddef>
#include <cstdint>

#include "AccessUnitChecks.hpp"
#include "ZTRTP/RTPPacket.hpp"

using namespace zt;

// Parses the same bytes three ways: into a layout, into an optional packet and through the
// throwing form. All three must agree on success and on the kind of error. For an accepted packet,
// the layout and fields are then recomputed from the raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    RTPPacket::Layout layout;
    const auto error = RTPPacket::parseLayout(bytes, layout);

    RTPPacket::ParseError::Kind kind{};
    const auto packet = RTPPacket::parse(makeShared(toBytes(bytes)), &kind);
    fuzz::check(packet.has_value() == !error.has_value());
    bool threw = false;
    try {
        (void)RTPPacket::parsing(bytes);
    } catch (const RTPPacket::ParseError& e) {
        threw = true;
        fuzz::check(error && e.kind() == *error);
    }
    fuzz::check(threw == error.has_value());
    // Past this return the packet is known to hold a value, so it can be dereferenced below.
    if (error) {
        fuzz::check(kind == *error);
        return 0;
    }

    // Checked first, since the reads below reach up to byte 11.
    fuzz::check(size >= 12 && (data[0] >> 6) == 2);
    // The low four bits count the 4-byte CSRC entries: a count of 3 puts the payload at byte 24 or
    // later.
    fuzz::check(layout.payloadOffset >= 12 + 4 * std::size_t{data[0] & 0x0Fu});
    fuzz::check(layout.payloadOffset <= size && layout.payloadSize <= size - layout.payloadOffset);
    // Without the padding bit nothing may follow the payload, so it must end with the packet.
    if (!(data[0] & 0x20)) fuzz::check(layout.payloadOffset + layout.payloadSize == size);
    fuzz::check(packet->marker == ((data[1] & 0x80) != 0));
    fuzz::check(packet->payloadType == (data[1] & 0x7F));
    fuzz::check(packet->sequenceNumber == readUInt16BE(data + 2));
    fuzz::check(packet->timestamp == readUInt32BE(data + 4));
    fuzz::check(packet->ssrc == readUInt32BE(data + 8));
    const ByteView payload = packet->payload();
    fuzz::check(payload.size() == layout.payloadSize);
    // The packet was built on its own copy of the input, so the pointer is compared with its
    // buffer, not with data.
    fuzz::check(payload.empty() || payload.data() == packet->buffer()->data() + layout.payloadOffset);
    return 0;
}
