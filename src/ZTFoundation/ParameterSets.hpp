// A stream's parameter sets (VPS, SPS, PPS) as whole NAL units.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

// A stream's decoder configuration: whole NAL units (header included, no start
// code, no length prefix) in the order they were found; duplicates are kept.
struct ParameterSets {
    std::vector<Bytes> vps;
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;

    ParameterSets() = default;
    ParameterSets(std::vector<Bytes> vps, std::vector<Bytes> sps, std::vector<Bytes> pps)
        : vps(std::move(vps)), sps(std::move(sps)), pps(std::move(pps)) {}
    // Sorts units into the lists by the codec's type rule; other types and empty units are skipped.
    static ParameterSets fromNALUnits(const std::vector<ByteView>& nalUnits, VideoCodec codec);
    static ParameterSets fromNALUnits(const std::vector<Bytes>& nalUnits, VideoCodec codec);

    bool isEmpty() const { return vps.empty() && sps.empty() && pps.empty(); }
    // Cameras (and some servers) repeat a set inside one picture; a repeat is no new format.
    bool hasDuplicates() const;
    // The same lists with every exact repeat of an earlier unit left out, order kept.
    ParameterSets withoutDuplicates() const;
    bool isComplete(VideoCodec codec) const;
    // hevc: vps, sps, pps; h264: sps, pps. The order of format descriptions and relayed frames.
    std::vector<Bytes> ordered(VideoCodec codec) const;
    std::size_t hashValue() const;

    bool operator==(const ParameterSets& other) const;
};

}  // namespace zt

template <>
struct std::hash<zt::ParameterSets> {
    std::size_t operator()(const zt::ParameterSets& sets) const noexcept { return sets.hashValue(); }
};
