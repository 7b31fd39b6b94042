// The seam for finding people and animals in a picture (the platform's vision requests
// elsewhere). Boxes come back with the origin at the top left; a backend whose source
// reports bottom-left boxes flips them itself.
#pragma once

#include <string>
#include <vector>

#include "ZTAnalysis/AnalysisImage.hpp"
#include "ZTAnalysis/SceneRect.hpp"

namespace zt {

class VisionBackend {
  public:
    struct Label {
        std::string identifier;  // "Cat", "Dog", "Horse", ...
        float confidence = 0;
    };
    struct Observation {
        SceneRect box;
        float confidence = 0;
        std::vector<Label> labels;  // animals only, highest ranked first
    };
    struct Result {
        std::vector<Observation> humans;
        std::vector<Observation> animals;
    };

    virtual ~VisionBackend() = default;
    // Both requests in one pass over the picture. Throws (any std::exception) on failure.
    virtual Result perform(const AnalysisImage& image, bool humans, bool animals) = 0;
};

}  // namespace zt
