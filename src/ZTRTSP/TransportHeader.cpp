/*
 * Reads the protocol and the interleaved channels from the first transport of a comma-separated
 * list and ignores the others. What cannot be read leaves the defaults in place.
 */
#include "ZTRTSP/TransportHeader.hpp"

#include <string>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

TransportHeader TransportHeader::parse(std::string_view value) {
    TransportHeader header;
    const auto specs = text::split(value, ',');
    if (specs.empty()) return header;
    std::vector<std::string_view> pieces;
    for (const auto piece : text::split(specs[0], ';')) pieces.push_back(text::trimSpacesAndTabs(piece));
    if (pieces.empty()) return header;
    const std::string protocol = text::toUpper(pieces[0]);
    // The size check comes first because the unsigned subtraction would wrap for a shorter text.
    // "RTP/AVP/TCP" matches, "RTP/AVP" does not.
    header.isTCP = protocol.size() >= 4 && protocol.compare(protocol.size() - 4, 4, "/TCP") == 0;
    for (const auto piece : pieces) {
        if (!text::hasPrefixIgnoringCase(piece, "interleaved=")) continue;
        std::vector<std::uint8_t> channels;
        for (const auto part : text::split(piece.substr(12), '-')) {
            if (const auto channel = text::parseUInt8(part)) channels.push_back(*channel);
        }
        if (channels.empty()) continue;
        // A lone channel takes the next number for RTCP: 2 gives 3, and 255 wraps to 0.
        const std::uint8_t rtcp =
            channels.size() >= 2 ? channels[1] : static_cast<std::uint8_t>((channels[0] + 1) % 256);
        header.interleaved = Interleaved{channels[0], rtcp};
    }
    return header;
}

}  // namespace zt
