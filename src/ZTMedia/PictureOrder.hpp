// Pictures that arrive out of presentation order (B-frames): how deep the reordering
// goes, and the decode times a file needs for such a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ZTFoundation/ParameterSets.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

// Follows one stream in decode order. The depth is the larger of what the sequence
// parameter set declares (H.264 VUI max_num_reorder_frames, H.265
// sps_max_num_reorder_pics) and what was seen: within a group of pictures, the number
// of earlier pictures whose presentation time is later than a picture's own.
class ReorderDetector {
  public:
    static constexpr std::int32_t maxDepth = 16;

    // Notes the unit and returns the depth known after it.
    std::int32_t observe(const AccessUnit& unit);
    std::int32_t depth() const { return depth_; }

    // The depth the unit's sequence parameter set declares; 0 when it declares none.
    static std::int32_t declaredDepth(VideoCodec codec, const ParameterSets& sets);

  private:
    std::int32_t depth_ = 0;
    std::optional<std::uint32_t> generation_;
    ParameterSets sets_;
    // Presentation times of the current group of pictures, newest last (bounded).
    std::vector<std::int64_t> group_;
};

// Decode times for one file of a stream reordered by up to `depth` pictures: each unit,
// in decode order, gets the smallest presentation time not yet handed out once `depth`
// later ones are known (so a decode time never exceeds its presentation time); the first
// `depth` units get the ticks just before the file's first presentation time. Decode times
// rise as long as the stream reorders no deeper than `depth`.
class DecodeTimeline {
  public:
    DecodeTimeline(std::int32_t depth, std::int64_t firstPts) : depth_(depth), firstPts_(firstPts) {}

    // The decode time of the next unit in decode order (ticks of the file's clock rate).
    std::int64_t next(std::int64_t pts);
    std::int32_t depth() const { return depth_; }
    // The decode time of the file's first unit.
    std::int64_t firstDecodeTime() const { return firstPts_ - depth_; }

  private:
    std::int32_t depth_;
    std::int64_t firstPts_;
    std::int64_t count_ = 0;
    std::vector<std::int64_t> waiting_;  // presentation times not yet used, ascending
};

}  // namespace zt
