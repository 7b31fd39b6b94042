// What a live view draws over a camera's picture: the boxes the scene analyser sees now.
#pragma once

#include <vector>

#include "ZTAnalysis/SceneKind.hpp"

namespace zt {

// Each overlay replaces the previous one of its camera; one without boxes clears the drawing.
struct CameraDetectionOverlay {
    // Normalised picture coordinates, origin at the top left.
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        bool operator==(const Rect&) const = default;
    };

    struct Box {
        SceneKind kind = SceneKind::person;
        Rect bounds;

        bool operator==(const Box&) const = default;
    };

    std::vector<Box> boxes;
    // Width over height of the analysed picture, to map the boxes onto the shown video.
    double aspectRatio = 1;

    bool operator==(const CameraDetectionOverlay&) const = default;
};

}  // namespace zt
