// The RTP receive path of one video track: packets in, whole access units out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTRTP/AccessUnit.hpp"
#include "ZTRTP/AccessUnitAssembler.hpp"
#include "ZTRTP/NALDepacketizer.hpp"
#include "ZTRTP/RTPVideoFormat.hpp"

namespace zt {

// Drops packets of other payload types and packets that arrive late or twice (no
// reordering); a sequence gap or a damaged payload drops the current picture and holds
// pictures back until the next key picture; a new SSRC restarts the stream at time 0.
// A run of resyncAfterLatePackets packets that all look late is a jump of the numbers
// (32,768 or more ahead): the last of them is taken as in order and pictures wait for
// a key picture.
// Nothing is thrown: every bad packet is counted. Used on one serial queue; `emit` runs
// synchronously inside the call.
class RTPVideoReceiver {
  public:
    using Emit = AccessUnitAssembler::Emit;

    struct Statistics {
        std::int64_t packets = 0;
        std::int64_t lostPackets = 0;
        std::int64_t sequenceGaps = 0;
        std::int64_t lateOrDuplicatePackets = 0;
        std::int64_t malformedPackets = 0;
        std::int64_t foreignPackets = 0;
        std::int64_t streamRestarts = 0;
        std::int64_t framesEmitted = 0;
        std::int64_t framesDroppedCorrupt = 0;
        std::int64_t framesDroppedAwaitingKeyframe = 0;
        std::int64_t framesDroppedNoParameterSets = 0;
        std::int64_t formatChanges = 0;
        bool operator==(const Statistics&) const = default;
    };

    // Consecutive late or repeated packets after which the numbers are taken as new:
    // far more than a reordering or a repeat produces, about a tenth of a second of video.
    static constexpr int resyncAfterLatePackets = 32;

    explicit RTPVideoReceiver(RTPVideoFormat format);

    // One whole RTP packet; the bytes need only live for the call.
    void receive(ByteView packet, const Emit& emit);
    void receive(const SharedBytes& packet, const Emit& emit) {
        receive(packet ? ByteView(*packet) : ByteView(), emit);
    }
    // Closes the pending picture (for example at the end of a session).
    void flush(const Emit& emit) { assembler_.flush(emit); }

    Statistics statistics() const;
    // The sets in force: those of the format, or newer ones sent in band.
    const ParameterSets& parameterSets() const { return assembler_.parameterSets(); }
    const RTPVideoFormat& format() const { return format_; }

  private:
    void dropFragment();

    RTPVideoFormat format_;
    NALDepacketizer depacketizer_;
    AccessUnitAssembler assembler_;
    std::vector<ByteView> scratch_;
    std::optional<std::uint16_t> lastSequence_;
    std::optional<std::uint32_t> ssrc_;
    int consecutiveLate_ = 0;
    Statistics counters_;
};

}  // namespace zt
