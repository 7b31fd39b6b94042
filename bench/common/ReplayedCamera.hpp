// A loopback camera for benchmarks: our scripted RTSP server (tests/support) replays coded
// access units at real time over interleaved RTP, looped, the parameter sets in band
// before every keyframe as cameras send them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTRTP/AccessUnit.hpp"
#include "ZTRTP/RTPPacketizer.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace zt::bench {

// One picture as "$"-framed RTP packets, with where each RTP header starts so a
// session can set its own sequence numbers and timestamps.
struct WirePicture {
    Bytes bytes;
    std::vector<std::size_t> headers;
};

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
    if (!co_await s.answerUntilPlay(std::move(description), "BENCH;timeout=60")) co_return;
    std::uint16_t sequence = 0;
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer timer(s.socket().get_executor());
    for (std::uint64_t k = 0;; ++k) {
        timer.expires_at(start + std::chrono::microseconds(k * 1'000'000 / static_cast<std::uint64_t>(fps)));
        co_await timer.async_wait(useAwaitableTuple);
        auto& picture = pictures[k % pictures.size()];
        const auto timestamp = static_cast<std::uint32_t>(k * static_cast<std::uint64_t>(90'000 / fps));
        for (std::size_t at : picture.headers) {
            std::uint8_t* h = picture.bytes.data() + at;
            writeUInt16BE(h + 2, sequence++);
            writeUInt32BE(h + 4, timestamp);
        }
        auto [ec, n] = co_await s.write(ByteView(picture.bytes));
        if (ec) co_return;
    }
}

}  // namespace zt::bench
