// Contrast as a user sees it, read from a grabbed frame: the WCAG 2 ratio between a
// region's background (its most common colour) and its ink (the pixel of that region
// farthest from the background).
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <algorithm>
#include <cmath>

namespace zt::test {

inline double relativeLuminance(QColor c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(QColor a, QColor b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `rect` in the frame's device pixels' logical coordinates (scene coordinates).
inline double inkContrast(const QImage& frame, const QRectF& rect) {
    const double dpr = frame.devicePixelRatio();
    const QRect pixels = QRectF(rect.x() * dpr, rect.y() * dpr, rect.width() * dpr, rect.height() * dpr)
                             .toAlignedRect()
                             .intersected(frame.rect());
    if (pixels.isEmpty()) return 0;
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[frame.pixel(x, y) | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) most = it.value(), background = it.key();
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        best = std::max(best, contrastRatio(QColor(background), QColor(it.key())));
    }
    return best;
}

inline double inkContrast(const QImage& frame, const QQuickItem* item) {
    if (!item) return 0;
    return inkContrast(frame, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
}

}  // namespace zt::test
