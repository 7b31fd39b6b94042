#include "ZTRTP/AccessUnitAssembler.hpp"

#include <algorithm>
#include <limits>

#include "ZTFoundation/NALHeader.hpp"

namespace zt {
namespace {

// Clamped into the signed 32-bit range; a rate of 0 or below would become a divisor of
// every consumer's times, so it counts as absent.
std::int32_t validClockRate(std::int64_t rate) {
    if (rate <= 0) return AccessUnitAssembler::kDefaultClockRate;
    return static_cast<std::int32_t>(std::min<std::int64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

constexpr std::size_t kReserveSlack = 16'384;

}  // namespace

AccessUnitAssembler::AccessUnitAssembler(VideoCodec codec, std::int64_t clockRate,
                                         ParameterSets parameterSets)
    : codec_(codec),
      clockRate_(validClockRate(clockRate)),
      parameterSets_(std::move(parameterSets)),
      generation_(parameterSets_.isEmpty() ? 0 : 1),
      buffer_(kPictureReserve) {}

void AccessUnitAssembler::add(ByteView unit, std::uint32_t timestamp, const Emit& emit) {
    if (unit.empty()) return;
    const bool isFragment = buffer_.isFragment(unit);
    if (timestamp_ && *timestamp_ != timestamp) {
        flush(emit);
        // The flush may have moved the fragment into fresh storage.
        if (isFragment) unit = buffer_.fragment();
    }
    timestamp_ = timestamp;

    using Role = NALHeader::Role;
    switch (NALHeader::role(unit[0], codec_)) {
        case Role::vps:
            keepParameterSet(unit, inBand_.vps);
            break;
        case Role::sps:
            keepParameterSet(unit, inBand_.sps);
            break;
        case Role::pps:
            keepParameterSet(unit, inBand_.pps);
            break;
        case Role::keySlice:
            hasKeySlice_ = true;
            hasPicture_ = true;
            store(unit, isFragment);
            return;
        case Role::slice:
            hasPicture_ = true;
            store(unit, isFragment);
            return;
        case Role::other:
            store(unit, isFragment);
            return;
        case Role::discardable:
            break;
    }
    if (isFragment) buffer_.dropFragment();
}

void AccessUnitAssembler::keepParameterSet(ByteView unit, std::vector<Bytes>& list) {
    const std::size_t count = inBand_.vps.size() + inBand_.sps.size() + inBand_.pps.size();
    if (count >= kMaxInBandSets || inBandBytes_ + unit.size() > kMaxInBandBytes) {
        // Only a broken or hostile sender repeats sets without end inside one picture.
        corrupt_ = true;
        return;
    }
    list.emplace_back(unit.begin(), unit.end());
    inBandBytes_ += unit.size();
    // A key picture usually follows its sets: make room for one now rather than grow later.
    if (lastKeyframeSize_ > 0) buffer_.reserve(lastKeyframeSize_ + lastKeyframeSize_ / 4 + kReserveSlack);
}

void AccessUnitAssembler::store(ByteView unit, bool isFragment) {
    if (buffer_.committedSize() + unit.size() + 4 > kMaxPictureSize) {
        corrupt_ = true;
        if (isFragment) buffer_.dropFragment();
        return;
    }
    if (isFragment) {
        buffer_.commitFragment();
    } else {
        buffer_.appendUnit(unit);
    }
}

void AccessUnitAssembler::flush(const Emit& emit) {
    if (!timestamp_) {
        discardUnit();
        return;
    }
    adoptInBandParameterSets();
    if (!hasPicture_) {
        discardUnit();
        return;
    }
    const std::int64_t pts = clock_.unwrap(*timestamp_);
    if (corrupt_) {
        ++statistics_.framesDroppedCorrupt;
        discardUnit();
        return;
    }
    if (awaitingKeyframe_) {
        if (!hasKeySlice_) {
            ++statistics_.framesDroppedAwaitingKeyframe;
            discardUnit();
            return;
        }
        if (!parameterSets_.isComplete(codec_)) {
            ++statistics_.framesDroppedNoParameterSets;
            discardUnit();
            return;
        }
        awaitingKeyframe_ = false;
    }
    ++statistics_.framesEmitted;
    const std::size_t size = buffer_.committedSize();
    if (hasKeySlice_) lastKeyframeSize_ = size;
    AccessUnit unit;
    unit.codec = codec_;
    unit.data = buffer_.takeCommitted(nextReserve(size, hasKeySlice_));
    unit.ptsTicks = pts;
    unit.clockRate = clockRate_;
    unit.isKeyframe = hasKeySlice_;
    unit.formatGeneration = generation_;
    unit.parameterSets = parameterSets_;
    unit.decodeOrder = nextDecodeOrder_++;
    discardUnit();
    if (emit) emit(std::move(unit));
}

std::size_t AccessUnitAssembler::nextReserve(std::size_t pictureSize, bool keyframe) {
    // The emitted picture takes the storage with it; size the next one like the pictures
    // seen so that it is written once, without growing, and wastes little.
    if (keyframe) {
        if (lastDeltaSize_ == 0) return pictureSize / 2 + kReserveSlack;
        return lastDeltaSize_ + lastDeltaSize_ / 4 + kReserveSlack;
    }
    lastDeltaSize_ = std::max(pictureSize, lastDeltaSize_ - lastDeltaSize_ / 8);
    return lastDeltaSize_ + lastDeltaSize_ / 4 + kReserveSlack;
}

void AccessUnitAssembler::markLoss() {
    corrupt_ = true;
    awaitingKeyframe_ = true;
}

void AccessUnitAssembler::restart() {
    discardUnit();
    awaitingKeyframe_ = true;
    clock_.reset();
}

void AccessUnitAssembler::discardUnit() {
    buffer_.clearCommitted();
    timestamp_.reset();
    hasPicture_ = false;
    hasKeySlice_ = false;
    corrupt_ = false;
    inBand_.vps.clear();
    inBand_.sps.clear();
    inBand_.pps.clear();
    inBandBytes_ = 0;
}

void AccessUnitAssembler::adoptInBandParameterSets() {
    if (inBand_.isEmpty()) return;
    // A list repeated unchanged keeps its storage, so consumers go on sharing one allocation.
    auto merge = [](std::vector<Bytes>& found, const ParameterSetList& inForce) {
        if (found.empty() || inForce == found) return inForce;
        return ParameterSetList(std::move(found));
    };
    ParameterSets merged(merge(inBand_.vps, parameterSets_.vps), merge(inBand_.sps, parameterSets_.sps),
                         merge(inBand_.pps, parameterSets_.pps));
    inBand_.vps.clear();
    inBand_.sps.clear();
    inBand_.pps.clear();
    inBandBytes_ = 0;
    // A set sent twice in one picture is one set: repeating it is no format change.
    if (merged.hasDuplicates()) merged = merged.withoutDuplicates();
    if (merged == parameterSets_) return;
    if (generation_ != 0) ++statistics_.formatChanges;
    parameterSets_ = std::move(merged);
    ++generation_;
}

}  // namespace zt
