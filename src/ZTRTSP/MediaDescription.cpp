#include "ZTRTSP/MediaDescription.hpp"

#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

constexpr std::int64_t kDefaultClockRate = 90000;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

MediaDescription MediaDescription::fromMediaLine(std::string_view value) {
    MediaDescription media;
    const auto pieces = text::split(value, ' ');
    if (!pieces.empty()) media.kind = text::toLower(pieces[0]);
    for (std::size_t i = 3; i < pieces.size(); ++i) {
        if (const auto type = text::parseUInt8(pieces[i])) media.payloadTypes.push_back(*type);
    }
    return media;
}

void MediaDescription::apply(std::string_view attribute) {
    if (startsWith(attribute, "control:")) {
        control = std::string(text::trimSpacesAndTabs(attribute.substr(8)));
        return;
    }
    if (startsWith(attribute, "rtpmap:")) {
        const auto pieces = text::split(attribute.substr(7), ' ', true, 1);
        if (pieces.size() != 2) return;
        const auto type = text::parseUInt8(pieces[0]);
        if (!type) return;
        const auto parts = text::split(pieces[1], '/');
        if (parts.empty()) return;
        // The rest after the payload type is kept as written, so "96  H264/90000" (seen from
        // cameras) would give " H264": the encoding name is trimmed. Blanks alone name no
        // codec: the line is skipped, and the payload type is one without an rtpmap.
        const std::string_view encoding = text::trimSpacesAndTabs(parts[0]);
        if (encoding.empty()) return;
        RTPMap map{text::toUpper(encoding), kDefaultClockRate};
        // A rate of zero or below would become a divisor and a timescale downstream.
        if (parts.size() >= 2) {
            if (const auto rate = text::parseInt64(parts[1]); rate && *rate > 0) map.clockRate = *rate;
        }
        rtpMaps[*type] = std::move(map);
        return;
    }
    if (startsWith(attribute, "fmtp:")) {
        const std::string_view rest = attribute.substr(5);
        const auto space = rest.find(' ');
        if (space == std::string_view::npos || space == 0) return;
        const auto type = text::parseUInt8(rest.substr(0, space));
        if (!type) return;
        std::map<std::string, std::string> parameters;
        for (const auto piece : text::split(rest.substr(space + 1), ';')) {
            const std::string_view trimmed = text::trimSpacesAndTabs(piece);
            const auto equals = trimmed.find('=');
            if (equals == std::string_view::npos) continue;
            parameters[text::toLower(trimmed.substr(0, equals))] = std::string(trimmed.substr(equals + 1));
        }
        formatParameters[*type] = std::move(parameters);
    }
}

}  // namespace zt
