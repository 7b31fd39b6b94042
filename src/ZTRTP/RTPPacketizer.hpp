// RTP packets of the H.264 (RFC 6184) or H.265 (RFC 7798) payload format from the NAL
// units of one picture: small units aggregated, large ones fragmented.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

struct RTPPacketizer {
    VideoCodec codec = VideoCodec::h264;
    std::uint8_t payloadType = 96;
    std::uint32_t ssrc = 0;
    std::uint16_t sequenceNumber = 0;
    // Largest payload after the 12-byte header; values too small to make progress act
    // as the smallest usable one (header + FU header + 1 byte).
    std::int64_t maxPayloadSize = 1'400;
    bool aggregate = true;

    // The units are whole NAL units of one picture; the marker is set on the last packet.
    // Empty units are skipped; units above 65,535 bytes are never aggregated.
    std::vector<Bytes> packetize(const std::vector<ByteView>& units, std::uint32_t timestamp);
};

}  // namespace zt
