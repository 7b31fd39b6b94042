// The video surface's arithmetic, free of Qt items: which stream a size asks for,
// where a picture of some aspect is drawn, and where the detection boxes go.
#pragma once

#include <optional>
#include <vector>

#include <QRectF>

#include "ZTEngine/live/CameraDetectionOverlay.hpp"
#include "ZTEngine/live/StreamQuality.hpp"

namespace zt::ui {

// The device-pixel width of an item: qRound(width × device pixel ratio).
int pixelWidth(double width, double devicePixelRatio);

// main or sub, never automatic: an explicit main or sub is kept; none or automatic
// (whatever its target) takes sub up to 960 pixels and main from 961.
StreamQuality wantedQuality(std::optional<StreamQuality> requested, int pixelWidth);

// The aspect-fit rectangle of a picture of `aspect` (width ÷ height) in a W × H
// view, centred; the whole view when stretching. Empty for a non-positive or
// non-finite aspect or an empty view.
QRectF fittedRect(double aspect, double width, double height, bool stretch = false);

// The rectangles of the boxes of one kind, in view coordinates (origin top left),
// inside the picture's fitted rectangle. Nothing for an unusable aspect, an empty
// view or a kind that is never drawn (vehicle departure); non-finite boxes are skipped.
std::vector<QRectF> overlayRects(const CameraDetectionOverlay& overlay, SceneKind kind, double width,
                                 double height);

// The kinds that have a colour on the surface, in drawing order.
inline constexpr SceneKind drawnKinds[] = {SceneKind::person, SceneKind::vehicle, SceneKind::pet};

}  // namespace zt::ui
