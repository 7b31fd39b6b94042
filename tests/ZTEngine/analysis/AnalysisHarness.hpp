// Peers of the analysis tests: a vision backend that answers with the true box of the
// committed clip's moving square, scripted machine conditions, and what libheif reads
// back from a cover (support/media/HeifRead.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../ZTAnalysis/AnnexBClip.hpp"
#include "ZTAnalysis/VisionBackend.hpp"
#include "ZTEngine/analysis/SystemConditions.hpp"
#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "support/media/HeifRead.hpp"

namespace zt::test {

// lavfi_still_then_box_640x360.h264: 10 pictures a second, a 60x60 square on rows 40...99
// from 2.5 s, its left edge at 20 + (t - 2.5) * 60 pixels.
inline constexpr int clipTicksPerPicture = 9000;
inline std::string stillThenBoxClip() {
    return std::string(ZT_FIXTURES_DIR) + "/analysis/lavfi_still_then_box_640x360.h264";
}
inline std::string walkersClip() {
    return std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264";
}

// The square's left edge in a picture, found on its middle row (the bars stay below 75 %
// white); none before it appears.
inline std::optional<int> squareLeft(const Picture& picture) {
    if (!picture || picture.size.height < 100) return std::nullopt;
    const std::uint8_t* row = picture.luma + 70 * picture.lumaStride;
    int first = -1, last = -1;
    for (int x = 0; x < picture.size.width; ++x)
        if (row[x] >= 225) {
            if (first < 0) first = x;
            last = x;
        }
    if (first < 0 || last - first < 40) return std::nullopt;
    return first;
}

// The picture's index in the clip, told by where the square is; -1 before it appears.
inline int clipIndex(const AnalysisImage& image) {
    const auto left = squareLeft(image.pixels);
    if (!left) return -1;
    return static_cast<int>(std::lround(((*left - 20) / 60.0 + 2.5) * 10));
}

// The square's true box in a picture (top-left origin).
inline std::optional<NormalizedRect> squareBox(const AnalysisImage& image) {
    const auto left = squareLeft(image.pixels);
    if (!left) return std::nullopt;
    return NormalizedRect{*left / 640.0, 40 / 360.0, 60 / 640.0, 60 / 360.0};
}

inline std::vector<std::size_t> keyframes(const std::vector<AccessUnit>& units) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i].isKeyframe) keys.push_back(i);
    return keys;
}

// Answers with the square (as a person) while it is in the picture, or with `fixed` when set.
// A closed gate holds each call until the test lets it go.
class SquareVision : public VisionBackend {
  public:
    Result perform(const AnalysisImage& image, bool humans, bool) override {
        std::unique_lock lock(mutex_);
        const std::size_t index = requests_.size();
        requests_.push_back(clipIndex(image));
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || released_ > index; });
        Result result;
        if (!humans) return result;
        if (fixed_) {
            result.humans = *fixed_;
            return result;
        }
        if (const auto box = squareBox(image))
            result.humans.push_back({{box->x, 1 - box->y - box->height, box->width, box->height}, 0.9f, {}});
        return result;
    }

    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void releaseOne() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void answerWith(std::vector<Observation> fixed) {
        std::lock_guard lock(mutex_);
        fixed_ = std::move(fixed);
    }
    bool waitRequests(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= n; });
    }
    // The clip index of every picture asked about, in order.
    std::vector<int> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> requests_;
    std::optional<std::vector<Observation>> fixed_;
    bool open_ = true;
    std::size_t released_ = 0;
};

class ScriptedConditions : public SystemConditions {
  public:
    std::atomic<ThermalState> thermal{ThermalState::nominal};
    std::atomic<bool> lowPower{false};
    ThermalState thermalState() const override { return thermal.load(); }
    bool isLowPowerModeEnabled() const override { return lowPower.load(); }
};

// Publishes clip pictures [from, to) as a camera would, `spacing` apart from `start`.
inline void publishClip(PacketBus& bus, const std::vector<AccessUnit>& units, std::size_t from,
                        std::size_t to, std::chrono::system_clock::time_point start,
                        std::chrono::milliseconds spacing = std::chrono::milliseconds(100)) {
    for (std::size_t i = from; i < to && i < units.size(); ++i)
        bus.publish(units[i], start + spacing * static_cast<int>(i));
}

}  // namespace zt::test
