/*
 * Builds the track description from one media section. fromMedia walks the payload types in the
 * order listed, takes the first whose rtpmap names H.264 or H.265, and collects the parameter sets
 * from that type's format parameters through the two helpers.
 */
#include "ZTRTSP/VideoTrack.hpp"

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

// RFC 6184 / RFC 7798 sprop values: comma-separated Base64 units. Cameras often
// leave out the padding; a piece that still does not decode is dropped.
void appendDecodedUnits(std::vector<Bytes>& units, std::string_view value) {
    for (const auto piece : text::split(value, ',')) {
        // A copy is needed because padding is appended: a piece of 6 characters gets two "=" to
        // reach 8.
        std::string unit(text::trimSpacesAndTabs(piece));
        if (unit.empty()) continue;
        while (unit.size() % 4 != 0) unit += '=';
        if (auto decoded = base64::decode(unit)) units.push_back(std::move(*decoded));
    }
}

// The view points into the map and is valid only while the map is unchanged. An absent name gives
// an empty view, from which no units are decoded.
std::string_view parameter(const std::map<std::string, std::string>& parameters, const std::string& name) {
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace

std::optional<VideoTrack> VideoTrack::fromMedia(const MediaDescription& media) {
    // Static, so that the reference taken below stays valid when a type has no format parameters.
    static const std::map<std::string, std::string> kNoParameters;
    for (const std::uint8_t type : media.payloadTypes) {
        const auto map = media.rtpMaps.find(type);
        if (map == media.rtpMaps.end()) continue;
        const auto found = media.formatParameters.find(type);
        const auto& parameters = found == media.formatParameters.end() ? kNoParameters : found->second;
        const std::string& encoding = map->second.encoding;

        std::vector<Bytes> units;
        VideoTrack track{VideoCodec::h264, type, map->second.clockRate, media.control, {}, false};
        if (encoding == "H264") {
            appendDecodedUnits(units, parameter(parameters, "sprop-parameter-sets"));
        } else if (encoding == "H265" || encoding == "HEVC") {
            track.codec = VideoCodec::hevc;
            // H.265 splits its parameter sets over three attributes, gathered here in the order
            // VPS, SPS, PPS.
            for (const char* name : {"sprop-vps", "sprop-sps", "sprop-pps"}) {
                appendDecodedUnits(units, parameter(parameters, name));
            }
            const auto found = parameters.find("sprop-max-don-diff");
            // An absent parameter counts as 0, and an unreadable one also leaves hevcCarriesDON
            // false.
            const auto donDiff = text::parseInt64(found == parameters.end() ? "0" : found->second);
            track.hevcCarriesDON = donDiff && *donDiff > 0;
        } else {
            continue;
        }
        track.parameterSets = ParameterSets::fromNALUnits(units, track.codec);
        // Missing or undecodable parameter sets do not rule the track out.
        return track;
    }
    return std::nullopt;
}

}  // namespace zt
