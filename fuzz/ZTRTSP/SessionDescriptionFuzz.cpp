// Session descriptions from cameras: never fail, and what comes out obeys the
// model (lower-case kinds, upper-case encodings, positive clock rates, a track
// from the media it names).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTRTSP/SessionDescription.hpp"
#include "common/FuzzChecks.hpp"

using zt::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zt::fuzz::textOf(data, size);
    const auto sdp = zt::SessionDescription::parse(text);
    for (const auto& media : sdp.media) {
        for (const auto& [type, map] : media.rtpMaps) {
            check(map.clockRate > 0);
            check(!map.encoding.empty());
            check(map.encoding == zt::text::toUpper(map.encoding));
        }
        check(media.kind == zt::text::toLower(media.kind));
        if (auto track = zt::VideoTrack::fromMedia(media)) {
            check(track->clockRate > 0);
            check(media.rtpMaps.count(track->payloadType) == 1);
            check(track->control == media.control);
            if (track->codec == zt::VideoCodec::h264)
                check(!track->hevcCarriesDON && track->parameterSets.vps.empty());
        }
    }
    const auto track = sdp.videoTrack();
    const auto encodings = sdp.videoEncodings();
    if (track) check(track->clockRate > 0);
    bool anyUnusableWithTypes = false;
    for (const auto& media : sdp.media) {
        if (media.kind == "video" && !zt::VideoTrack::fromMedia(media) && !media.payloadTypes.empty()) {
            anyUnusableWithTypes = true;
        }
    }
    check(anyUnusableWithTypes == !encodings.empty());

    // Line ends do not matter: LF and CR LF read alike.
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    check(zt::SessionDescription::parse(crlf) == sdp);
    return 0;
}
