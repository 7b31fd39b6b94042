/*
 * Pure functions that turn an item's size into a stream choice and into drawing rectangles.
 * pixelWidth feeds the width test of wantedQuality, and overlayRects places boxes inside the
 * rectangle fittedRect gives. Unusable input yields zero or an empty result.
 */
#include "ZTUI/CameraVideoSurfaceGeometry.hpp"

#include <cmath>

#include <QtMath>

namespace zt::ui {

int pixelWidth(double width, double devicePixelRatio) {
    const double pixels = width * devicePixelRatio;
    if (!std::isfinite(pixels) || pixels <= 0) return 0;
    return qRound(pixels);
}

StreamQuality wantedQuality(std::optional<StreamQuality> requested, int pixelWidth) {
    if (requested && requested->kind != StreamQuality::Kind::automatic) return *requested;
    // A width of 0, which pixelWidth returns for unusable sizes, therefore takes the substream.
    return pixelWidth <= StreamQuality::substreamMaximumWidth ? StreamQuality::sub() : StreamQuality::main();
}

QRectF fittedRect(double aspect, double width, double height, bool stretch) {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(width > 0) || !(height > 0)) return {};
    // Stretching ignores the aspect, so it works before a valid one is known.
    if (stretch) return {0, 0, width, height};
    if (!std::isfinite(aspect) || !(aspect > 0)) return {};
    // For 16:9 in a 400×400 view, w is min(711, 400) = 400 and h is 225, which leaves 87.5 above
    // and below.
    const double w = std::min(aspect * height, width);
    const double h = w / aspect;
    return {(width - w) * 0.5, (height - h) * 0.5, w, h};
}

std::vector<QRectF> overlayRects(const CameraDetectionOverlay& overlay, SceneKind kind, double width,
                                 double height) {
    std::vector<QRectF> rects;
    if (kind == SceneKind::vehicleDeparture) return rects;
    const QRectF picture = fittedRect(overlay.aspectRatio, width, height);
    if (picture.isEmpty()) return rects;
    for (const auto& box : overlay.boxes) {
        if (box.kind != kind) continue;
        const auto& b = box.bounds;
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
            continue;
        // Bounds are fractions of the picture: with a picture at y 87.5 and 225 high, a box y of
        // 0.5 lands at 200.
        rects.emplace_back(picture.x() + picture.width() * b.x, picture.y() + picture.height() * b.y,
                           picture.width() * b.width, picture.height() * b.height);
    }
    return rects;
}

}  // namespace zt::ui
