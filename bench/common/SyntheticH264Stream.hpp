// A 1080p-like H.264 camera stream for benchmarks: 25 fps, a key picture every 2 s,
// about 4 Mbit/s, SPS and PPS in band before each IDR, one SEI and one slice per
// picture, packetized into 1,400-byte RTP payloads (FU-A). The same seed gives the same
// bytes in every program, so figures of different benchmarks compare.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTRTP/RTPPacketizer.hpp"

namespace zt::bench {

constexpr int kSyntheticPictures = 500;  // 20 s

// Calls onPicture(index, packets) for every picture in order, packets being the RTP
// packets of that picture; returns the stream's parameter sets.
template <typename OnPicture>
ParameterSets synthesizeH264Stream(OnPicture&& onPicture) {
    std::mt19937 random(42);
    auto unit = [&](std::uint8_t header, std::size_t size) {
        Bytes u(size);
        u[0] = header;
        for (std::size_t i = 1; i < size; ++i) u[i] = static_cast<std::uint8_t>(random());
        return u;
    };
    const Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84};
    const Bytes pps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
    RTPPacketizer packetizer{VideoCodec::h264, 96, 0x1234, 1000, 1400, true};
    std::normal_distribution<double> deltaSize(17'000, 2'500);
    for (int i = 0; i < kSyntheticPictures; ++i) {
        std::vector<Bytes> units;
        const bool key = i % 50 == 0;
        if (key) {
            units.push_back(sps);
            units.push_back(pps);
        }
        units.push_back(unit(0x06, 24));
        units.push_back(key ? unit(0x65, 130'000)
                            : unit(0x41, static_cast<std::size_t>(std::max(2'000.0, deltaSize(random)))));
        std::vector<ByteView> views(units.begin(), units.end());
        onPicture(i, packetizer.packetize(views, static_cast<std::uint32_t>(i * 3600)));
    }
    return ParameterSets({}, {sps}, {pps});
}

}  // namespace zt::bench
