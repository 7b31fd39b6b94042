/*
 * Reports motion by comparing each picture's small luma grid with a background that follows it
 * slowly. detect() depends on its order: shrink the picture into image_, refresh the zone mask,
 * mark changed cells while adapting the background, then search the marks for a large enough
 * connected region. The first usable picture after construction or reset() only seeds the
 * background and gives false. The steps hand data on through member buffers, so one detector
 * serves one call at a time.
 */
#include "ZTAnalysis/MotionDetector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zt {

namespace {

constexpr std::uint32_t format420f = fourCharCode('4', '2', '0', 'f');

bool isBiPlanar420(const Picture& picture) {
    return picture.pixelFormat == Picture::format420v || picture.pixelFormat == format420f;
}

// Centres in 0...1: column 0 lies at 0.003125 and column 159 at 0.996875.
double cellX(int column) {
    return (column + 0.5) / MotionDetector::columns;
}
double cellY(int row) {
    return (row + 0.5) / MotionDetector::rows;
}

// One row of the even-odd test for a polygon, for all cell centres at once: the same
// edge crossings polygonContains() computes, collected once per row, so a zone of
// many points costs its points per row rather than per cell.
void polygonRow(const std::vector<ScenePoint>& points, double y, std::vector<double>& crossings,
                std::array<std::uint8_t, MotionDetector::columns>& inside) {
    crossings.clear();
    // Starting from the last point closes the polygon. The list must not be empty; updateMask()
    // skips zones of fewer than three points.
    const ScenePoint* previous = &points.back();
    for (const ScenePoint& current : points) {
        const double xp = previous->x, yp = previous->y, xc = current.x, yc = current.y;
        // An edge counts when exactly one end lies above y, so a corner exactly on the row is not
        // counted twice by an edge passing through it. Horizontal edges never qualify, which keeps
        // yc - yp from being zero.
        if ((y < yp) != (y < yc)) {
            const double crossing = xp + (y - yp) * (xc - xp) / (yc - yp);
            if (!std::isnan(crossing)) crossings.push_back(crossing);  // x < NaN never flips
        }
        previous = &current;
    }
    // Cell centres grow with the column, so with sorted crossings one forward sweep serves the
    // whole row.
    std::sort(crossings.begin(), crossings.end());
    // A cell flips once for every crossing strictly right of its centre.
    std::size_t notRight = 0;
    for (int column = 0; column < MotionDetector::columns; ++column) {
        const double x = cellX(column);
        while (notRight < crossings.size() && !(x < crossings[notRight])) ++notRight;
        // With crossings at 0.2 and 0.6, a centre at 0.4 has one to its right (odd, inside), while
        // 0.1 has two and 0.7 none (even, outside).
        inside[column] = static_cast<std::uint8_t>((crossings.size() - notRight) & 1);
    }
}

// Plain loops over unaliased rows, which the compiler vectorises.
void startRow(std::uint16_t* __restrict sums, const std::uint8_t* __restrict line, int width) {
    // Assigning rather than adding discards the sums of the previous grid row.
    for (int x = 0; x < width; ++x) sums[x] = line[x];
}
void addRow(std::uint16_t* __restrict sums, const std::uint8_t* __restrict line, int width) {
    for (int x = 0; x < width; ++x) sums[x] = static_cast<std::uint16_t>(sums[x] + line[x]);
}

// Step 7 of the test for every cell: mark changed cells inside the zones, then move the
// background an eighth of the way (truncating toward zero) whatever the cell.
void compareAndAdapt(const std::uint8_t* __restrict image, std::uint16_t* __restrict background,
                     const std::uint8_t* __restrict included, std::uint8_t* __restrict changed, int limit) {
    for (int j = 0; j < MotionDetector::cells; ++j) {
        // Both sides are luma x 256. Image 100 against background 90 gives d = 2560: below a limit
        // of 12 x 256 = 3072, so unchanged, and the background moves by 320 to 91.25.
        const int d = image[j] * 256 - background[j];
        const int magnitude = d < 0 ? -d : d;
        changed[j] = static_cast<std::uint8_t>(included[j] & (magnitude >= limit ? 1 : 0));
        // The result stays between the old background and the image value, so it fits 16 bits. A
        // difference under 8 moves nothing.
        background[j] = static_cast<std::uint16_t>(background[j] + d / 8);
    }
}

}  // namespace

MotionDetector::Thresholds MotionDetector::thresholds(double sensitivity) {
    double s = sensitivity;
    // Written as a negation so that NaN, which fails every comparison, lands here too.
    if (!(s >= 0)) s = 0;
    if (s > 1) s = 1;
    // Sensitivity 0 gives 25 and 55, 0.5 gives 18 and 35, and 1 gives 12 and 15.
    return {static_cast<int>(25 - 13 * s), static_cast<int>(55 - 40 * s)};
}

// The mask starts as all ones to match the empty zone list: updateMask() returns early while no
// zones are set and would never fill it.
MotionDetector::MotionDetector()
    : signpost_(ZTLog::logger("analysis")),
      image_(cells, 0),
      background_(cells, 0),
      changed_(cells, 0),
      included_(cells, 1) {
    // A cell enters the list at most once per search, so this capacity is never exceeded.
    flood_.reserve(cells);
}

// Exact integer ratio: each cell is the rounded mean of its kx x ky box. Rows are summed
// into 16-bit lanes first (ky <= 257 keeps them below 65536), which the compiler
// vectorises; a fixed kx lets the column sums unroll.
template <int KX, int KY>
void MotionDetector::boxMeans(const std::uint8_t* luma, std::ptrdiff_t stride, int kxRuntime, int kyRuntime) {
    const int kx = KX > 0 ? KX : kxRuntime;
    const int ky = KY > 0 ? KY : kyRuntime;
    const int width = kx * columns;
    const std::uint32_t area = static_cast<std::uint32_t>(kx) * static_cast<std::uint32_t>(ky);
    rowSums_.resize(static_cast<std::size_t>(width));
    std::uint16_t* sums = rowSums_.data();
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* line = luma + static_cast<std::ptrdiff_t>(r) * ky * stride;
        startRow(sums, line, width);
        for (int k = 1; k < ky; ++k) {
            line += stride;
            addRow(sums, line, width);
        }
        std::uint8_t* out = &image_[static_cast<std::size_t>(r) * columns];
        const std::uint16_t* s = sums;
        for (int c = 0; c < columns; ++c, s += kx) {
            std::uint32_t total = 0;
            for (int k = 0; k < kx; ++k) total += s[k];
            // Adding half the area rounds to nearest: a 4x4 box totalling 1000 gives 1008 / 16 =
            // 63 for a mean of 62.5.
            out[c] = static_cast<std::uint8_t>((total + area / 2) / area);
        }
    }
}

bool MotionDetector::shrink(const Picture& picture) {
    const int width = picture.size.width;
    const int height = picture.size.height;
    const std::uint8_t* luma = picture.luma;
    const std::ptrdiff_t stride = picture.lumaStride;

    if (width == columns && height == rows) {
        // Copied row by row because the stride may be larger than the width.
        for (int r = 0; r < rows; ++r) std::memcpy(&image_[r * columns], luma + r * stride, columns);
        return true;
    }
    if (width % columns == 0 && height % rows == 0 && height / rows <= 257 && width / columns <= 257) {
        const int kx = width / columns, ky = height / rows;
        // The usual camera sizes (640x360, 1280x720, 1920x1080) get a fixed box, so the
        // rounding division becomes a multiplication.
        if (kx == 4 && ky == 4) {
            boxMeans<4, 4>(luma, stride);
        } else if (kx == 8 && ky == 8) {
            boxMeans<8, 8>(luma, stride);
        } else if (kx == 12 && ky == 12) {
            boxMeans<12, 12>(luma, stride);
        } else {
            boxMeans<0, 0>(luma, stride, kx, ky);
        }
        return true;
    }
    try {
        // Wraps the caller's plane without copying; the cast is there because cv::Mat takes a
        // non-const pointer, and the source is only read.
        const cv::Mat source(height, width, CV_8UC1, const_cast<std::uint8_t*>(luma),
                             static_cast<std::size_t>(stride));
        cv::Mat target(rows, columns, CV_8UC1, image_.data(), columns);
        cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
        // OpenCV would allocate a new buffer if the target did not fit; the result counts only if
        // it landed in image_.
        return target.data == image_.data();
    } catch (const cv::Exception&) {
        return false;
    }
}

void MotionDetector::updateMask(const SceneOptions& options) {
    if (options.zones == zones_) return;
    zones_ = options.zones;
    bool anyInclusion = false;
    // With no usable inclusion zone every cell starts as included, so an inclusion zone of one or
    // two points does not blank the mask.
    for (const SceneZone& zone : zones_) anyInclusion |= !zone.ignores && zone.points.size() >= 3;
    std::vector<double> crossings;
    std::array<std::uint8_t, columns> inside{}, inInclusion{}, inExclusion{};
    for (int r = 0; r < rows; ++r) {
        const double y = cellY(r);
        inInclusion.fill(0);
        inExclusion.fill(0);
        for (const SceneZone& zone : zones_) {
            if (zone.points.size() < 3) continue;
            polygonRow(zone.points, y, crossings, inside);
            auto& target = zone.ignores ? inExclusion : inInclusion;
            for (int c = 0; c < columns; ++c) target[c] |= inside[c];
        }
        // Overlapping zones of a kind are merged, and exclusion wins where both kinds cover a
        // cell.
        for (int c = 0; c < columns; ++c)
            included_[r * columns + c] =
                static_cast<std::uint8_t>((!anyInclusion || inInclusion[c]) && !inExclusion[c]);
    }
}

bool MotionDetector::regionSearch(int minRegion) {
    const std::size_t enough = static_cast<std::size_t>(std::max(minRegion, 1));
    for (int j = 0; j < cells; ++j) {
        if (!changed_[j]) continue;
        flood_.clear();
        // Cells are cleared as they are queued, so none is queued twice. This uses up changed_,
        // which compareAndAdapt() rewrites in full for the next picture.
        changed_[j] = 0;
        flood_.push_back(j);
        // The list doubles as the queue: visit() appends while the loop runs, so its size is read
        // anew each time.
        for (std::size_t i = 0; i < flood_.size(); ++i) {
            if (flood_.size() >= enough) return true;
            const int c = flood_[i];
            const int column = c % columns;
            const auto visit = [&](int n) {
                if (changed_[n]) {
                    changed_[n] = 0;
                    flood_.push_back(n);
                }
            };
            // Only side neighbours connect, not diagonals. The column tests stop wrapping: cells
            // 159 and 160 are adjacent in memory but lie at opposite ends of two rows.
            if (column > 0) visit(c - 1);
            if (column < columns - 1) visit(c + 1);
            if (c >= columns) visit(c - columns);
            if (c < cells - columns) visit(c + columns);
        }
    }
    return false;
}

bool MotionDetector::detect(const Picture& picture, const SceneOptions& options) {
    const ZTLog::Interval interval = signpost_.beginInterval("detect.l1");
    // The stride test also refuses negative strides.
    if (!isBiPlanar420(picture) || picture.luma == nullptr || picture.size.width <= 0 ||
        picture.size.height <= 0 || picture.lumaStride < picture.size.width)
        return false;
    if (!shrink(picture)) return false;
    updateMask(options);

    if (!initialized_) {
        for (int j = 0; j < cells; ++j) background_[j] = static_cast<std::uint16_t>(image_[j] << 8);
        initialized_ = true;
        return false;
    }

    const Thresholds t = thresholds(options.sensitivity);
    const int limit = t.change * 256;
    // Runs over the whole grid before the search, whose early return would otherwise leave part of
    // the background behind.
    compareAndAdapt(image_.data(), background_.data(), included_.data(), changed_.data(), limit);
    return regionSearch(t.minRegion);
}

}  // namespace zt
