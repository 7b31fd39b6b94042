/*
 * Reads a session description line by line and picks the playable video out of it. Line order
 * matters in parse: an "m" line opens a media section, and "a" lines after it go to the section
 * opened last. videoTrack and videoEncodings both put the video sections to VideoTrack::fromMedia,
 * one to get the first track, the other to name what was turned down.
 */
#include "ZTRTSP/SessionDescription.hpp"

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

SessionDescription SessionDescription::parse(std::string_view body) {
    SessionDescription description;
    for (const auto rawLine : text::splitLines(body)) {
        const std::string_view line = text::trimSpacesAndTabs(rawLine);
        // "<type>=<value>", the type being one character.
        std::size_t afterType = 0;
        if (line.empty()) continue;
        // Called only to move afterType past one character, which may take several bytes. A line
        // such as "ab=1" is then skipped because "=" does not follow directly.
        text::decodeCodePoint(line, afterType);
        if (afterType >= line.size() || line[afterType] != '=') continue;
        const std::string_view type = line.substr(0, afterType);
        const std::string_view value = line.substr(afterType + 1);
        if (type == "m") {
            description.media.push_back(MediaDescription::fromMediaLine(value));
        } else if (type == "a") {
            if (!description.media.empty()) {
                description.media.back().apply(value);
            } else if (value.substr(0, 8) == "control:") {
                // Reached only before the first media section; a later control attribute belongs
                // to its section.
                description.control = std::string(text::trimSpacesAndTabs(value.substr(8)));
            }
        }
    }
    return description;
}

std::optional<VideoTrack> SessionDescription::videoTrack() const {
    for (const auto& section : media) {
        if (section.kind != "video") continue;
        if (auto track = VideoTrack::fromMedia(section)) return track;
    }
    return std::nullopt;
}

std::vector<std::string> SessionDescription::videoEncodings() const {
    std::vector<std::string> names;
    for (const auto& section : media) {
        if (section.kind != "video" || VideoTrack::fromMedia(section)) continue;
        for (const std::uint8_t type : section.payloadTypes) {
            if (const auto map = section.rtpMaps.find(type); map != section.rtpMaps.end()) {
                names.push_back(map->second.encoding);
            } else if (type == 26) {
                // Type 26 is statically assigned to JPEG in RTP, so a camera may leave out its
                // rtpmap.
                names.push_back("JPEG");
            } else {
                names.push_back(text::concat({"PT", std::to_string(type)}));
            }
        }
    }
    return names;
}

}  // namespace zt
