/*
 * Measures how far a stream's pictures are reordered and derives decode times from their
 * presentation times. ReorderDetector's depth only grows, up to maxDepth; DecodeTimeline takes a
 * fixed depth and expects one call per unit, in decode order.
 */
#include "ZTMedia/PictureOrder.hpp"

#include <algorithm>

#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/H265SPS.hpp"

namespace zt {

namespace {
// Enough for any depth we accept; older pictures of a long group no longer matter.
constexpr std::size_t groupWindow = 64;
}  // namespace

std::int32_t ReorderDetector::declaredDepth(VideoCodec codec, const ParameterSets& sets) {
    if (sets.sps.empty()) return 0;
    std::uint32_t declared = 0;
    if (codec == VideoCodec::hevc) {
        if (const auto sps = H265SPS::parse(sets.sps.front())) declared = sps->maxNumReorderPics;
    } else if (const auto sps = H264SPS::parse(sets.sps.front())) {
        declared = sps->maxNumReorderFrames.value_or(0);
    }
    return static_cast<std::int32_t>(std::min<std::uint32_t>(declared, maxDepth));
}

std::int32_t ReorderDetector::observe(const AccessUnit& unit) {
    if (!generation_ || *generation_ != unit.formatGeneration ||
        !sets_.sps.sharesStorageWith(unit.parameterSets.sps)) {
        generation_ = unit.formatGeneration;
        sets_ = unit.parameterSets;
        depth_ = std::max(depth_, declaredDepth(unit.codec, sets_));
    }
    if (unit.isKeyframe) group_.clear();
    // For presentation times 0, 4, 2, 1 the last picture has two earlier arrivals, 4 and 2, that
    // are shown after it, so the depth becomes 2.
    std::int32_t later = 0;
    for (const std::int64_t pts : group_) later += pts > unit.ptsTicks ? 1 : 0;
    depth_ = std::max(depth_, std::min(later, maxDepth));
    if (group_.size() == groupWindow) group_.erase(group_.begin());
    group_.push_back(unit.ptsTicks);
    return depth_;
}

std::int64_t DecodeTimeline::next(std::int64_t pts) {
    waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), pts), pts);
    const std::int64_t index = count_++;
    // With depth 2 and a first time of 100, the arrivals 100, 104, 102, 101 get the decode times
    // 98, 99, 100, 101.
    if (index < depth_) return firstPts_ - (depth_ - index);
    const std::int64_t decode = waiting_.front();
    waiting_.erase(waiting_.begin());
    return decode;
}

}  // namespace zt
