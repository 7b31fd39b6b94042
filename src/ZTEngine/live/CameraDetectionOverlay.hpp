// What a live view draws over a camera's picture: the boxes the scene analyser sees now.
#pragma once

#include <vector>

#include "ZTStore/NormalizedRect.hpp"
#include "ZTStore/SceneKind.hpp"

namespace zt {

// Each overlay replaces the previous one of its camera; one without boxes clears the drawing.
struct CameraDetectionOverlay {
    struct Box {
        SceneKind kind = SceneKind::person;
        NormalizedRect bounds;

        bool operator==(const Box&) const = default;
    };

    std::vector<Box> boxes;
    // Width over height of the analysed picture, to map the boxes onto the shown video.
    double aspectRatio = 1;

    bool operator==(const CameraDetectionOverlay&) const = default;
};

}  // namespace zt
