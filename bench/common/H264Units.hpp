// Turns an H.264 encoder's Annex B packets into the access units the camera path carries:
// length-prefixed slices, in-band parameter sets lifted into each unit's ParameterSets.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTRTP/AccessUnit.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zt::bench {

// Pass as encodeFrames' packet handler; the units gather in `units`. With `slicesOnly`,
// units that are neither slices nor parameter sets (SEI and the like) are left out too.
class H264UnitCollector {
  public:
    explicit H264UnitCollector(std::int64_t ticksPerFrame, bool slicesOnly = false)
        : ticksPerFrame_(ticksPerFrame), slicesOnly_(slicesOnly) {}

    void operator()(const AVPacket& packet) {
        AccessUnit unit;
        unit.codec = VideoCodec::h264;
        unit.ptsTicks = packet.pts * ticksPerFrame_;
        unit.formatGeneration = 1;
        Bytes data;
        std::vector<ByteView> inBand;
        for (auto nal : NALUnitSplitter::splitAnnexB({packet.data, static_cast<std::size_t>(packet.size)})) {
            const auto role = NALHeader::role(nal[0], VideoCodec::h264);
            if (role == NALHeader::Role::sps || role == NALHeader::Role::pps) {
                inBand.push_back(nal);
                continue;
            }
            if (role == NALHeader::Role::discardable || (slicesOnly_ && role == NALHeader::Role::other))
                continue;
            if (role == NALHeader::Role::keySlice) unit.isKeyframe = true;
            appendUInt32BE(data, static_cast<std::uint32_t>(nal.size()));
            data.insert(data.end(), nal.begin(), nal.end());
        }
        if (!inBand.empty()) sets_ = ParameterSets::fromNALUnits(inBand, VideoCodec::h264);
        unit.parameterSets = sets_;
        unit.data = makeShared(std::move(data));
        units.push_back(std::move(unit));
    }

    std::vector<AccessUnit> units;

  private:
    std::int64_t ticksPerFrame_;
    bool slicesOnly_;
    ParameterSets sets_;
};

}  // namespace zt::bench
