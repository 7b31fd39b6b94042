// Pictures as a loopback camera sends them: "$"-framed interleaved RTP, re-stamped per
// send so one recorded loop can be replayed at real time for as long as a client stays.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

namespace zt::bench {

// One picture's packets, with where each RTP header starts so a session can set its own
// sequence numbers and timestamps.
struct WirePicture {
    Bytes bytes;
    std::vector<std::size_t> headers;
};

// One second at `fps`: an IDR then P pictures of random slice bytes (never zero, so no
// start code appears), `bitrate` bits in all, each slice in FU-A fragments of at most
// `mtu` bytes. The same seed gives the same bytes.
inline std::vector<WirePicture> randomWireSecond(int bitrate, int fps, unsigned seed, std::size_t mtu) {
    std::mt19937 random(seed);
    const std::size_t perSecond = static_cast<std::size_t>(bitrate) / 8;
    const std::size_t idr = perSecond / 8;
    const std::size_t p = (perSecond - idr) / static_cast<std::size_t>(fps - 1);
    std::vector<WirePicture> out;
    for (int i = 0; i < fps; ++i) {
        const std::uint8_t header = i == 0 ? 0x65 : 0x41;  // IDR slice / non-IDR slice
        Bytes nal(i == 0 ? idr : p);
        for (auto& b : nal) b = static_cast<std::uint8_t>(random() % 255 + 1);
        std::vector<Bytes> payloads;
        for (std::size_t offset = 1; offset < nal.size();) {
            const std::size_t n = std::min(mtu, nal.size() - offset);
            Bytes fu;
            fu.push_back(static_cast<std::uint8_t>((header & 0xE0) | 28));
            std::uint8_t fuHeader = header & 0x1F;
            if (offset == 1) fuHeader |= 0x80;
            if (offset + n == nal.size()) fuHeader |= 0x40;
            fu.push_back(fuHeader);
            fu.insert(fu.end(), nal.begin() + static_cast<std::ptrdiff_t>(offset),
                      nal.begin() + static_cast<std::ptrdiff_t>(offset + n));
            payloads.push_back(std::move(fu));
            offset += n;
        }
        WirePicture picture;
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            picture.bytes.push_back('$');
            picture.bytes.push_back(0);
            appendUInt16BE(picture.bytes, static_cast<std::uint16_t>(12 + payloads[k].size()));
            picture.headers.push_back(picture.bytes.size());
            picture.bytes.push_back(0x80);
            picture.bytes.push_back(static_cast<std::uint8_t>(96 | (k + 1 == payloads.size() ? 0x80 : 0)));
            appendUInt16BE(picture.bytes, 0);
            appendUInt32BE(picture.bytes, 0);
            appendUInt32BE(picture.bytes, 0x1234ABCD);
            picture.bytes.insert(picture.bytes.end(), payloads[k].begin(), payloads[k].end());
        }
        out.push_back(std::move(picture));
    }
    return out;
}

// Sends the pictures at `fps` from now on, looped, sequence numbers and 90 kHz timestamps
// running on across loops, until the client leaves. Rewrites `pictures` in place.
inline asio::awaitable<void> sendAtRealTime(test::ScriptedRtspServer::Session& s,
                                            std::vector<WirePicture>& pictures, int fps) {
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
