// A loopback camera for benchmarks: our scripted RTSP server (tests/support) replays coded
// access units at real time over interleaved RTP, looped, the parameter sets in band
// before every keyframe as cameras send them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTRTP/AccessUnit.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "common/ServerProcess.hpp"
#include "common/WirePictures.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace zt::bench {

// Each unit as one picture of RTP packets.
inline std::vector<WirePicture> wirePictures(const std::vector<AccessUnit>& units) {
    std::vector<WirePicture> out;
    RTPPacketizer packetizer;
    packetizer.ssrc = 0x1234ABCD;
    for (const auto& unit : units) {
        std::vector<Bytes> nals;
        if (unit.isKeyframe)
            for (const auto& set : unit.parameterSets.ordered(unit.codec)) nals.push_back(set);
        for (auto nal : NALUnitSplitter::splitLengthPrefixed(unit.bytes(), 4))
            nals.emplace_back(nal.begin(), nal.end());
        std::vector<ByteView> views(nals.begin(), nals.end());
        WirePicture picture;
        for (const auto& packet : packetizer.packetize(views, 0)) {
            picture.bytes.push_back('$');
            picture.bytes.push_back(0);
            appendUInt16BE(picture.bytes, static_cast<std::uint16_t>(packet.size()));
            picture.headers.push_back(picture.bytes.size());
            picture.bytes.insert(picture.bytes.end(), packet.begin(), packet.end());
        }
        out.push_back(std::move(picture));
    }
    return out;
}

// A description whose parameter sets are those of the stream's first unit.
inline std::string descriptionFor(const AccessUnit& first) {
    const auto& sets = first.parameterSets;
    return test::ScriptedRtspServer::h264SDP(base64::encode(ByteView(sets.sps.front())) + "," +
                                             base64::encode(ByteView(sets.pps.front())));
}

// Answers the session requests, then sends the pictures at `fps` (looped, timestamps
// running on) until the client leaves. Each session rewrites its own copy.
inline asio::awaitable<void> replay(test::ScriptedRtspServer::Session& s, std::string description,
                                    std::vector<WirePicture> pictures, int fps) {
    // Awaited into a named value: g++ 12 crashes the server when an awaited call in an
    // `if` condition is followed by another awaited call.
    const auto uris = co_await s.answerUntilPlay(std::move(description), "BENCH;timeout=60");
    if (!uris) co_return;
    co_await sendAtRealTime(s, pictures, fps);
}

// Runs a camera replaying `units` at `fps` in a child process, so its work is not
// counted; returns its port.
inline std::uint16_t startReplayedCamera(pid_t& child, const std::vector<AccessUnit>& units, int fps) {
    return startServerProcess(child, [&units, fps] {
        auto pictures = wirePictures(units);
        auto description = descriptionFor(units.front());
        return std::make_unique<test::ScriptedRtspServer>(
            [pictures, description, fps](test::ScriptedRtspServer::Session& s) {
                return replay(s, description, pictures, fps);
            });
    });
}

}  // namespace zt::bench
