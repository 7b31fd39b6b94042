// The cheap first stage of scene analysis: shrinks the luma plane to a 160x90 grid,
// compares it with a slowly adapting background (8.8 fixed point) and reports motion
// when the changed cells inside the zones form one connected region big enough for
// the sensitivity. Integer arithmetic throughout; every buffer is allocated once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZTAnalysis/SceneOptions.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/Picture.hpp"

namespace zt {

class MotionDetector {
  public:
    static constexpr int columns = 160;
    static constexpr int rows = 90;
    static constexpr int cells = columns * rows;

    struct Thresholds {
        int change;     // T: luma steps of 255
        int minRegion;  // M: cells
    };
    // Sensitivity clamped to 0...1 (NaN as 0); both values truncated toward zero.
    static Thresholds thresholds(double sensitivity);

    MotionDetector();

    // Whether something moved in this picture. Reads the luma plane in place; a picture
    // that is not bi-planar 4:2:0, or has no usable luma plane, gives false and leaves
    // the background alone.
    bool detect(const Picture& picture, const SceneOptions& options);
    // The next picture becomes the background.
    void reset() { initialized_ = false; }

    bool isInitialized() const { return initialized_; }
    // The current grid and background (luma x 256), row by row from the top left.
    const std::vector<std::uint8_t>& image() const { return image_; }
    const std::vector<std::uint16_t>& background() const { return background_; }
    // The zone mask: 1 for cells whose centre the zones include.
    const std::vector<std::uint8_t>& mask() const { return included_; }

  private:
    bool shrink(const Picture& picture);
    template <int KX, int KY>
    void boxMeans(const std::uint8_t* luma, std::ptrdiff_t stride, int kxRuntime = KX, int kyRuntime = KY);
    void updateMask(const SceneOptions& options);
    bool regionSearch(int minRegion);

    ZTLog::Logger signpost_;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint16_t> background_;
    std::vector<std::uint8_t> changed_;
    std::vector<std::uint8_t> included_;
    std::vector<int> flood_;
    std::vector<SceneZone> zones_;
    // Scratch row of the box sum (one row of the luma width).
    std::vector<std::uint16_t> rowSums_;
    bool initialized_ = false;
};

}  // namespace zt
