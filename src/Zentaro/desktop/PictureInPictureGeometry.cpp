/*
 * Computes where the picture panel opens and which sizes it may take, as plain arithmetic on Qt
 * rectangles that touches no window.
 */
#include "Zentaro/desktop/PictureInPictureGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace zt {

// The 800 x 600 fallback gives x = 800 - 344 = 456 and y = 600 - 24 - 180 = 396.
QRect picturePanelRect(const std::optional<QRect>& reference) {
    using namespace PicturePanelMetrics;
    const QRect area = reference.value_or(QRect(0, 0, 800, 600));
    // Top-left origin: the bottom edge is bottom() + 1.
    return QRect(area.right() + 1 - rightInset, area.bottom() + 1 - bottomInset - height, width, height);
}

QSize fitPictureSize(QSize requested, std::optional<QSize> bound) {
    using namespace PicturePanelMetrics;
    // Follow whichever edge the user moved further from 16:9, so both drags work.
    const double w = std::max(1, requested.width());
    const double h = std::max(1, requested.height());
    // A request of 400 x 300 is too tall for its width (3600 <= 4800), so the height leads and the
    // result is 533 x 300.
    double width16 = w * 9.0 <= h * 16.0 ? h * 16.0 / 9.0 : w;
    if (bound && bound->width() > 0 && bound->height() > 0) {
        width16 = std::min({width16, static_cast<double>(bound->width()), bound->height() * 16.0 / 9.0});
    }
    // The minimum comes after the bound and wins over it: a bound of 100 x 100 still gives 224 x
    // 126.
    width16 = std::max(width16, static_cast<double>(minimumWidth));
    const int outWidth = static_cast<int>(std::lround(width16));
    const int outHeight = std::max(minimumHeight, static_cast<int>(std::lround(outWidth * 9.0 / 16.0)));
    return {outWidth, outHeight};
}

}  // namespace zt
