// The seam for finding people and animals in a picture, shaped like a desktop vision
// framework's requests: normalised boxes with the origin at the bottom left (the
// detector worker turns them top-left), animals with ranked labels.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ZTAnalysis/AnalysisImage.hpp"
#include "ZTAnalysis/SceneEvent.hpp"
#include "ZTStore/NormalizedRect.hpp"

namespace zt {

class VisionBackend {
  public:
    struct Label {
        std::string identifier;  // "Cat", "Dog", "Horse", ...
        float confidence = 0;
    };
    struct Observation {
        NormalizedRect box;  // origin bottom left, y growing upward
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

    // Whether this backend runs exactly this vehicle model and contract, so that one run
    // of it can answer vehicles as well. Default: it does not.
    virtual bool runsVehicleModel(const std::filesystem::path& model,
                                  const std::filesystem::path& contract) const {
        (void)model, (void)contract;
        return false;
    }
    // perform, with the vehicles of the same run (top-left boxes, query order) in `vehicles`.
    virtual Result performWithVehicles(const AnalysisImage& image, bool humans, bool animals,
                                       std::vector<SceneDetection>& vehicles) {
        (void)vehicles;
        return perform(image, humans, animals);
    }
};

}  // namespace zt
