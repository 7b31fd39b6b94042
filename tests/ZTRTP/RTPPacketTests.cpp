// RTP fixed-header parsing: header fields, skipped CSRCs and extensions, padding, and
// the typed errors for packets a camera may send broken.
#include <gtest/gtest.h>

#include <optional>

#include "RTPTestPackets.hpp"
#include "ZTRTP/RTPPacket.hpp"

namespace zt {
namespace {

using Kind = RTPPacket::ParseError::Kind;
using test::bytesOf;

// Builds the 12-byte fixed header with sequence number 0x1234, timestamp 0xDEADBEEF and SSRC
// 0x01020304. `first` carries the version in its top two bits (0x80 is version 2), then the
// padding bit 0x20, the extension bit 0x10 and the CSRC count in the low four bits. The default
// `second`, 0x60, is payload type 96 with the marker clear.
Bytes header(int first, int second = 0x60) {
    return bytesOf({first, second, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
}
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ParseCase {
    const char* name;
    Bytes packet;
    // Empty means the packet must parse; only then is `payload` compared.
    std::optional<Kind> error;
    Bytes payload;  // when it parses
};

// An extension's length field counts 32-bit words after its own four bytes, so {0xBE, 0xDE, 0, 1}
// skips 4 + 4 bytes. The last padding byte counts itself: {0x65, 1, 0, 2} loses two bytes and
// leaves {0x65, 1}, while a count of 3 over two payload bytes would reach back into the header.
// 0x8F announces 15 CSRCs, 60 bytes, where only 28 follow.
std::vector<ParseCase> parseCases() {
    return {
        {"eleven bytes", Bytes(11, 0x80), Kind::tooShort, {}},
        {"empty", {}, Kind::tooShort, {}},
        {"version 1", header(0x40), Kind::badVersion, {}},
        {"version 3", header(0xC0), Kind::badVersion, {}},
        {"bare header", header(0x80), std::nullopt, {}},
        {"payload", concat(header(0x80), bytesOf({0x65, 1, 2})), std::nullopt, bytesOf({0x65, 1, 2})},
        {"15 CSRCs in 40 bytes", concat(header(0x8F), Bytes(28, 0)), Kind::tooShort, {}},
        {"2 CSRCs skipped", concat(header(0x82), bytesOf({0, 0, 0, 1, 0, 0, 0, 2, 0x41})), std::nullopt,
         bytesOf({0x41})},
        {"extension header cut", concat(header(0x90), bytesOf({0xBE, 0xDE, 0})), Kind::badExtension, {}},
        {"extension longer than packet",
         concat(header(0x90), bytesOf({0xBE, 0xDE, 0, 2, 1, 2, 3, 4})),
         Kind::badExtension,
         {}},
        {"extension skipped", concat(header(0x90), bytesOf({0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 0x65})),
         std::nullopt, bytesOf({0x65})},
        {"empty extension", concat(header(0x90), bytesOf({0, 0, 0, 0})), std::nullopt, {}},
        {"CSRC and extension", concat(header(0x91), bytesOf({0, 0, 0, 7, 0, 0, 0, 0, 0x67})), std::nullopt,
         bytesOf({0x67})},
        {"padding without bytes", header(0xA0), Kind::badPadding, {}},
        {"padding count 0", concat(header(0xA0), bytesOf({0x65, 0})), Kind::badPadding, {}},
        {"padding past header", concat(header(0xA0), bytesOf({0x65, 3})), Kind::badPadding, {}},
        {"padding removed", concat(header(0xA0), bytesOf({0x65, 1, 0, 2})), std::nullopt, bytesOf({0x65, 1})},
        {"padding leaves nothing", concat(header(0xA0), bytesOf({0, 0, 3})), std::nullopt, {}},
        {"padding after extension",
         concat(header(0xB0), bytesOf({0, 0, 0, 0, 0x41, 3})),
         Kind::badPadding,
         {}},
        {"padding up to extension", concat(header(0xB0), bytesOf({0, 0, 0, 0, 0x41, 2})), std::nullopt, {}},
    };
}

TEST(RTPPacketTest, ParsesOrFailsWithTheRightError) {
    for (const auto& c : parseCases()) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                (void)RTPPacket::parsing(ByteView(c.packet));
                // Reached only when nothing was thrown. It doesn't stop the test, so the second
                // entry point is still checked for this case.
                ADD_FAILURE() << "parsed";
            } catch (const RTPPacket::ParseError& e) {
                EXPECT_EQ(e.kind(), *c.error);
                EXPECT_STRNE(e.what(), "");
            }
            Kind kind{};
            // The same packet goes through the non-throwing entry point, which must return nothing
            // and report the same kind through the pointer.
            EXPECT_FALSE(RTPPacket::parse(makeShared(c.packet), &kind));
            EXPECT_EQ(kind, *c.error);
            continue;
        }
        const RTPPacket packet = RTPPacket::parsing(ByteView(c.packet));
        EXPECT_EQ(toBytes(packet.payload()), c.payload);
    }
}

TEST(RTPPacketTest, ReadsHeaderFields) {
    // 0xE0 is the marker bit 0x80 plus 0x60, payload type 96.
    const Bytes bytes = concat(header(0x80, 0xE0), bytesOf({0x7C}));
    const RTPPacket packet = RTPPacket::parsing(ByteView(bytes));
    EXPECT_TRUE(packet.marker);
    EXPECT_EQ(packet.payloadType, 96);
    EXPECT_EQ(packet.sequenceNumber, 0x1234);
    EXPECT_EQ(packet.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(packet.ssrc, 0x01020304u);
    // 0x7F is the largest payload type with the marker clear, so neither field may leak into the
    // other. The header bytes are a temporary that ends with this statement, so only number and
    // flag fields are read from `plain`.
    const RTPPacket plain = RTPPacket::parsing(ByteView(header(0x80, 0x7F)));
    EXPECT_FALSE(plain.marker);
    EXPECT_EQ(plain.payloadType, 127);
}

TEST(RTPPacketTest, PayloadIsAViewThatKeepsItsBufferAlive) {
    auto buffer = makeShared(concat(header(0x80), bytesOf({0x65, 0xAA})));
    const std::uint8_t* start = buffer->data();
    std::optional<RTPPacket> packet = RTPPacket::parse(buffer);
    ASSERT_TRUE(packet);
    buffer.reset();  // the packet holds the only reference now
    // The original packet is destroyed after the copy, so the copy alone must keep the buffer
    // alive for the reads below.
    const RTPPacket copy = *packet;
    packet.reset();
    ASSERT_EQ(copy.payload().size(), 2u);
    EXPECT_EQ(copy.payload().data(), start + 12) << "parsed in place, not copied";
    EXPECT_EQ(copy.payload()[1], 0xAA);
}

}  // namespace
}  // namespace zt
