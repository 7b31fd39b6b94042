// Where the picture-in-picture panel opens and which sizes it may take.
#pragma once

#include <optional>

#include <QRect>
#include <QSize>

namespace zt {

namespace PicturePanelMetrics {
inline constexpr int width = 320;
inline constexpr int height = 180;
inline constexpr int minimumWidth = 224;
inline constexpr int minimumHeight = 126;
inline constexpr int rightInset = 344;  // 24 from the edge plus the width
inline constexpr int bottomInset = 24;
}  // namespace PicturePanelMetrics

// The content rectangle of a new panel: 24 in from the right and the bottom of the
// reference (an available screen area); with no screen, an 800 x 600 area at the origin.
QRect picturePanelRect(const std::optional<QRect>& reference);

// A size the panel may take when the user asks for `requested`: 16:9, never below
// 224 x 126 and, when a bound is given, no larger than it.
QSize fitPictureSize(QSize requested, std::optional<QSize> bound = std::nullopt);

}  // namespace zt
