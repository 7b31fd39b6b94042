/*
 * Maps each layout to its names and page size, and computes where tiles go for a given width.
 * columns() and rowsFor() fix the grid, tileFrame() places one tile in it, and sizeThatFits() and
 * isInView() build on those frames. Nothing is cached, so the results follow the fields and the
 * width passed in.
 */
#include "Zentaro/live/CameraLayout.hpp"

#include <algorithm>
#include <cmath>

#include <QtGlobal>

namespace zt::app {

// The grid model and the wall controls use "auto" and "spotlight" as literals, so these strings
// must stay in step with them.
std::string_view rawValue(CameraLayout layout) {
    switch (layout) {
        case CameraLayout::automatic:
            return "auto";
        case CameraLayout::twoByTwo:
            return "twoByTwo";
        case CameraLayout::threeByThree:
            return "threeByThree";
        case CameraLayout::spotlight:
            return "spotlight";
    }
    return "auto";
}

// The exact inverse of rawValue(), case included; a layout is found only if it is listed in
// allCameraLayouts.
std::optional<CameraLayout> cameraLayoutFromRawValue(std::string_view raw) {
    for (CameraLayout layout : allCameraLayouts)
        if (rawValue(layout) == raw) return layout;
    return std::nullopt;
}

std::string_view label(CameraLayout layout) {
    switch (layout) {
        case CameraLayout::automatic:
            return QT_TRANSLATE_NOOP("CameraLayout", "Auto");
        case CameraLayout::twoByTwo:
            return QT_TRANSLATE_NOOP("CameraLayout", "2×2");
        case CameraLayout::threeByThree:
            return QT_TRANSLATE_NOOP("CameraLayout", "3×3");
        case CameraLayout::spotlight:
            return QT_TRANSLATE_NOOP("CameraLayout", "Spotlight");
    }
    return QT_TRANSLATE_NOOP("CameraLayout", "Auto");
}

std::string_view symbolName(CameraLayout layout) {
    switch (layout) {
        case CameraLayout::automatic:
            return "rectangle.split.3x1";
        case CameraLayout::twoByTwo:
            return "square.grid.2x2";
        case CameraLayout::threeByThree:
            return "square.grid.3x3";
        case CameraLayout::spotlight:
            return "rectangle.leadingthird.inset.filled";
    }
    return "rectangle.split.3x1";
}

// No value means no paging: all cameras share one page.
std::optional<int> tilesPerPage(CameraLayout layout) {
    switch (layout) {
        case CameraLayout::automatic:
            return std::nullopt;
        case CameraLayout::twoByTwo:
            return 4;
        case CameraLayout::threeByThree:
            return 9;
        case CameraLayout::spotlight:
            // One large tile covering four cells of a 3 by 3 grid, two beside it and three below.
            return 6;
    }
    return std::nullopt;
}

int TileLayout::columns(double width) const {
    switch (mode) {
        case CameraLayout::threeByThree:
        case CameraLayout::spotlight:
            return 3;
        case CameraLayout::twoByTwo:
            return 2;
        case CameraLayout::automatic:
            if (count == 1) return 1;
            // Five tiles at width 680 get three columns; four tiles, or a width of 679, get two.
            return width >= 680 && count > 4 ? 3 : 2;
    }
    return 2;
}

namespace {
int rowsFor(const TileLayout& layout, int columns) {
    // The large tile spans two rows, so two are needed even for a single camera; the fourth tile
    // opens the third row.
    if (layout.mode == CameraLayout::spotlight) return layout.count > 3 ? 3 : 2;
    const int n = std::max(layout.count, 0);
    return std::max(1, (n + columns - 1) / columns);
}
}  // namespace

int TileLayout::rows(double width) const {
    return rowsFor(*this, columns(width));
}

// With a spotlight, width 620, spacing 10 and no fixed height, w is 200 and h 112.5 unless capped.
// The large tile is 410 by 235, tile 1 sits at x 420, and tile 2 ends at 235, level with the large
// one.
TileRect TileLayout::tileFrame(int index, double width) const {
    const int c = columns(width);
    const double s = spacing;
    const double w = std::max(0.0, (width - s * (c - 1)) / c);
    const int r = rowsFor(*this, c);
    double h = 0;
    if (height)
        h = std::max(0.0, (*height - s * (r - 1)) / r);
    else
        h = std::min(w * 9 / 16, maximumTileHeight);
    if (mode == CameraLayout::spotlight) {
        if (index == 0) return {0, 0, 2 * w + s, 2 * h + s};
        if (index <= 2) return {2 * (w + s), (index - 1) * (h + s), w, h};
        return {((index - 3) % 3) * (w + s), 2 * (h + s), w, h};
    }
    const int column = index % c;
    const int row = index / c;
    return {column * (w + s), row * (h + s), w, h};
}

TileRect TileLayout::sizeThatFits(std::optional<double> proposedWidth) const {
    const double width = proposedWidth.value_or(defaultWidth);
    if (count < 1) return {0, 0, width, 0};
    if (height) return {0, 0, width, *height};
    double bottom = 0;
    // The last tile need not reach lowest: with two spotlight tiles, tile 1 ends at h while tile 0
    // ends at 2h plus the spacing.
    for (int i = 0; i < count; ++i) bottom = std::max(bottom, tileFrame(i, width).maxY());
    return {0, 0, width, bottom};
}

// A negative index, as for a camera without a slot, is out of view. A negative viewHeight lifts
// the vertical limit, and a tile that merely touches the view's edge does not count.
bool TileLayout::isInView(int index, double width, double viewTop, double viewHeight) const {
    if (index < 0) return false;
    const TileRect r = tileFrame(index, width);
    if (r.width <= 0 || r.height <= 0) return false;
    return viewHeight < 0 || (r.maxY() > viewTop && r.y < viewTop + viewHeight);
}

}  // namespace zt::app
