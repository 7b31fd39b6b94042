/*
 * Turns the units of one call into RTP packets in two passes: first payloads, by aggregating,
 * sending whole or fragmenting, then a 12-byte header before each. Units keep their order and
 * empty ones are skipped. No DON fields are written, so an H.265 receiver must be set up without
 * them. The sequence number is a member and runs on from call to call.
 */
#include "ZTRTP/RTPPacketizer.hpp"

#include <algorithm>
#include <cstddef>

namespace zt {

std::vector<Bytes> RTPPacketizer::packetize(const std::vector<ByteView>& input, std::uint32_t timestamp) {
    const bool hevc = codec == VideoCodec::hevc;
    const std::size_t headerSize = hevc ? 2 : 1;
    // The limit covers the payload without the 12-byte RTP header. The floor of headerSize + 2
    // keeps `piece` below at 1 or more; at 0 the fragment loop would not advance.
    const std::size_t maxPayload = static_cast<std::size_t>(
        std::max<std::int64_t>(maxPayloadSize, static_cast<std::int64_t>(headerSize) + 2));

    std::vector<ByteView> units;
    for (ByteView unit : input)
        if (!unit.empty()) units.push_back(unit);

    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < units.size();) {
        std::size_t taken = 0;
        if (aggregate) {
            // Takes as many following units as fit, each costing 2 length bytes. For H.264 with a
            // limit of 1200, units of 20, 8 and 1500 bytes take running from 1 to 23 to 33, then
            // stop: two are aggregated. A lone fitting unit is sent whole below, without the extra
            // header.
            std::size_t running = headerSize;
            while (i + taken < units.size()) {
                const std::size_t length = units[i + taken].size();
                if (length > 0xFFFF || running + 2 + length > maxPayload) break;
                running += 2 + length;
                ++taken;
            }
        }
        if (taken >= 2) {
            Bytes payload;
            std::uint8_t nri = 0;
            std::uint8_t temporalId = 0x07;
            for (std::size_t k = 0; k < taken; ++k) {
                const ByteView unit = units[i + k];
                // The aggregation header carries the highest NRI and, for H.265, the lowest
                // temporal id among its units.
                nri = std::max<std::uint8_t>(nri, unit[0] & 0x60);
                if (unit.size() >= 2) temporalId = std::min<std::uint8_t>(temporalId, unit[1] & 0x07);
            }
            if (hevc) {
                payload.push_back(0x60);
                payload.push_back(temporalId);
            } else {
                payload.push_back(static_cast<std::uint8_t>(nri | 24));
            }
            for (std::size_t k = 0; k < taken; ++k) {
                appendUInt16BE(payload, static_cast<std::uint16_t>(units[i + k].size()));
                payload.insert(payload.end(), units[i + k].begin(), units[i + k].end());
            }
            payloads.push_back(std::move(payload));
            i += taken;
            continue;
        }
        const ByteView unit = units[i++];
        if (unit.size() <= maxPayload) {
            payloads.emplace_back(unit.begin(), unit.end());
            continue;
        }
        // Fragmentation: every piece but the last fills the payload exactly.
        const std::uint8_t type = hevc ? ((unit[0] >> 1) & 0x3F) : (unit[0] & 0x1F);
        const ByteView body = unit.subspan(std::min(headerSize, unit.size()));
        // The unit's header is left out of the body because the receiver rebuilds it from the
        // bytes written here. With H.264 and a limit of 1200, a 3000-byte unit starting 0x65 gives
        // pieces of 1198, 1198 and 603 bytes, with indicator 0x7C and FU headers 0x85, 0x05 and
        // 0x45. A unit that gets here needs at least two pieces, so start and end are not set
        // together.
        const std::size_t piece = maxPayload - headerSize - 1;
        for (std::size_t offset = 0; offset < body.size(); offset += piece) {
            const std::size_t length = std::min(piece, body.size() - offset);
            Bytes payload;
            payload.reserve(headerSize + 1 + length);
            if (hevc) {
                payload.push_back(static_cast<std::uint8_t>((unit[0] & 0x81) | 0x62));
                payload.push_back(unit.size() >= 2 ? unit[1] : 0x01);
            } else {
                payload.push_back(static_cast<std::uint8_t>((unit[0] & 0xE0) | 28));
            }
            std::uint8_t fu = type;
            if (offset == 0) fu |= 0x80;
            if (offset + length == body.size()) fu |= 0x40;
            payload.push_back(fu);
            payload.insert(payload.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                           body.begin() + static_cast<std::ptrdiff_t>(offset + length));
            payloads.push_back(std::move(payload));
        }
    }

    std::vector<Bytes> packets;
    packets.reserve(payloads.size());
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        Bytes packet;
        packet.reserve(12 + payloads[k].size());
        packet.push_back(0x80);
        // The marker goes on the last packet of the call, so a call should hold all units of one
        // picture; without units no packet is made and no sequence number is used.
        const bool last = k + 1 == payloads.size();
        packet.push_back(static_cast<std::uint8_t>((payloadType & 0x7F) | (last ? 0x80 : 0)));
        appendUInt16BE(packet, sequenceNumber++);
        appendUInt32BE(packet, timestamp);
        appendUInt32BE(packet, ssrc);
        packet.insert(packet.end(), payloads[k].begin(), payloads[k].end());
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace zt
