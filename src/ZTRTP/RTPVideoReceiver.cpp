#include "ZTRTP/RTPVideoReceiver.hpp"

#include "ZTRTP/RTPPacket.hpp"

namespace zt {

RTPVideoReceiver::RTPVideoReceiver(RTPVideoFormat format)
    : format_(std::move(format)),
      // Fragments are rebuilt in the assembler's picture buffer, so the own one stays small.
      depacketizer_(format_.codec, format_.hevcCarriesDON, 0),
      assembler_(format_.codec, format_.clockRate, format_.parameterSets) {
    scratch_.reserve(16);
}

void RTPVideoReceiver::dropFragment() {
    depacketizer_.discardFragment(assembler_.pictureBuffer());
}

void RTPVideoReceiver::receive(ByteView bytes, const Emit& emit) {
    scratch_.clear();
    RTPPacket::Layout packet;
    if (RTPPacket::parseLayout(bytes, packet)) {
        ++counters_.malformedPackets;
        return;
    }
    if (packet.payloadType != format_.payloadType) {
        ++counters_.foreignPackets;
        return;
    }
    if (ssrc_ && *ssrc_ != packet.ssrc) {
        ++counters_.streamRestarts;
        dropFragment();
        assembler_.restart();
        lastSequence_.reset();
        consecutiveLate_ = 0;
    }
    ssrc_ = packet.ssrc;
    if (lastSequence_) {
        const auto d =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(packet.sequenceNumber - *lastSequence_));
        if (d <= 0 && ++consecutiveLate_ < resyncAfterLatePackets) {
            ++counters_.lateOrDuplicatePackets;
            return;
        }
        if (d <= 0) {
            // A forward jump of half the number space or more (an encoder restart that
            // kept its SSRC) looks late for good: take the new numbers and wait for a
            // key picture, as after a loss. How many were lost is unknown, so no gap is
            // counted; the run shows in lateOrDuplicatePackets.
            dropFragment();
            assembler_.markLoss();
        } else if (d > 1) {
            counters_.lostPackets += d - 1;
            ++counters_.sequenceGaps;
            dropFragment();
            assembler_.markLoss();
        }
    }
    consecutiveLate_ = 0;
    lastSequence_ = packet.sequenceNumber;
    ++counters_.packets;

    const ByteView payload = bytes.subspan(packet.payloadOffset, packet.payloadSize);
    if (payload.empty()) {
        assembler_.markLoss();
    } else if (depacketizer_.depacketize(payload, scratch_, assembler_.pictureBuffer())) {
        assembler_.markLoss();
    }
    for (ByteView unit : scratch_)
        if (!unit.empty()) assembler_.add(unit, packet.timestamp, emit);
    scratch_.clear();
    if (packet.marker) assembler_.flush(emit);
}

RTPVideoReceiver::Statistics RTPVideoReceiver::statistics() const {
    Statistics result = counters_;
    const auto& assembled = assembler_.statistics();
    result.framesEmitted = assembled.framesEmitted;
    result.framesDroppedCorrupt = assembled.framesDroppedCorrupt;
    result.framesDroppedAwaitingKeyframe = assembled.framesDroppedAwaitingKeyframe;
    result.framesDroppedNoParameterSets = assembled.framesDroppedNoParameterSets;
    result.formatChanges = assembled.formatChanges;
    return result;
}

}  // namespace zt
