// Groups NAL units into whole pictures and decides which pictures are delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"
#include "ZTRTP/AccessUnit.hpp"
#include "ZTRTP/ReassemblyBuffer.hpp"
#include "ZTRTP/TimestampUnwrapper.hpp"

namespace zt {

// Delivers a picture only when nothing of it was lost and, after a loss or at the start,
// only from a key picture that finds complete parameter sets. Parameter sets sent in band
// replace the current ones and raise the format generation when they differ. No picture
// exceeds kMaxPictureSize bytes.
class AccessUnitAssembler {
  public:
    using Emit = std::function<void(AccessUnit)>;

    struct Statistics {
        std::int64_t framesEmitted = 0;
        std::int64_t framesDroppedCorrupt = 0;
        std::int64_t framesDroppedAwaitingKeyframe = 0;
        std::int64_t framesDroppedNoParameterSets = 0;
        std::int64_t formatChanges = 0;
        bool operator==(const Statistics&) const = default;
    };

    static constexpr std::size_t kMaxPictureSize = 16'777'216;
    static constexpr std::size_t kPictureReserve = 524'288;
    // In-band parameter sets held for one picture; more than any stream needs.
    static constexpr std::size_t kMaxInBandSets = 64;
    static constexpr std::size_t kMaxInBandBytes = 65'536;
    static constexpr std::int32_t kDefaultClockRate = 90'000;

    // The clock rate is clamped to the signed 32-bit range; 0 or below means none was given: 90 kHz.
    AccessUnitAssembler(VideoCodec codec, std::int64_t clockRate, ParameterSets parameterSets);

    // The per-unit step: closes the pending picture first when `timestamp` starts a new one.
    void add(ByteView unit, std::uint32_t timestamp, const Emit& emit);
    // Closes the pending picture and emits it when it passes the gates.
    void flush(const Emit& emit);
    void markLoss();
    // A new stream: drops the pending picture, waits for a key picture, time restarts at 0.
    void restart();
    void discardUnit();
    void adoptInBandParameterSets();

    VideoCodec codec() const { return codec_; }
    std::int32_t clockRate() const { return clockRate_; }
    const ParameterSets& parameterSets() const { return parameterSets_; }
    std::uint32_t generation() const { return generation_; }
    const Statistics& statistics() const { return statistics_; }
    bool awaitingKeyframe() const { return awaitingKeyframe_; }
    bool isPending() const { return timestamp_.has_value(); }
    std::size_t pendingSize() const { return buffer_.committedSize(); }

    // Where a depacketizer rebuilds fragmented units for this assembler (no second copy).
    ReassemblyBuffer& pictureBuffer() { return buffer_; }

  private:
    void store(ByteView unit, bool isFragment);
    void keepParameterSet(ByteView unit, std::vector<Bytes>& list);
    std::size_t nextReserve(std::size_t pictureSize, bool keyframe);

    VideoCodec codec_;
    std::int32_t clockRate_;
    ParameterSets parameterSets_;
    std::uint32_t generation_ = 0;
    Statistics statistics_;
    ReassemblyBuffer buffer_;
    std::optional<std::uint32_t> timestamp_;
    bool hasPicture_ = false;
    bool hasKeySlice_ = false;
    bool corrupt_ = false;
    bool awaitingKeyframe_ = true;
    // Sets of the pending picture, gathered here and shared only once adopted.
    struct InBand {
        std::vector<Bytes> vps, sps, pps;
        bool isEmpty() const { return vps.empty() && sps.empty() && pps.empty(); }
    };
    InBand inBand_;
    std::size_t inBandBytes_ = 0;
    TimestampUnwrapper clock_;
    std::size_t lastKeyframeSize_ = 0;
    std::size_t lastDeltaSize_ = 0;
    // Arrival order is decode order; it keeps counting across restarts.
    std::int64_t nextDecodeOrder_ = 0;
};

}  // namespace zt
