// A rectangle in normalised picture coordinates: 0...1 across and down the picture,
// origin top left, y growing downward.
#pragma once

#include <algorithm>
#include <cmath>

namespace zt {

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double area() const { return std::abs(width) * std::abs(height); }

    static NormalizedRect centred(double midX, double midY, double width, double height) {
        return {midX - width / 2, midY - height / 2, width, height};
    }

    bool operator==(const NormalizedRect&) const = default;
};

// Intersection over union; 0 when the rectangles do not overlap.
inline double intersectionOverUnion(const NormalizedRect& a, const NormalizedRect& b) {
    const double aw = std::abs(a.width), ah = std::abs(a.height);
    const double bw = std::abs(b.width), bh = std::abs(b.height);
    const double ax = std::min(a.x, a.x + a.width), ay = std::min(a.y, a.y + a.height);
    const double bx = std::min(b.x, b.x + b.width), by = std::min(b.y, b.y + b.height);
    const double iw = std::min(ax + aw, bx + bw) - std::max(ax, bx);
    const double ih = std::min(ay + ah, by + bh) - std::max(ay, by);
    if (!(iw > 0) || !(ih > 0)) return 0;
    const double inter = iw * ih;
    const double uni = aw * ah + bw * bh - inter;
    return uni > 0 ? inter / uni : 0;
}

}  // namespace zt
