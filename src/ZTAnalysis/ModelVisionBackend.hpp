// People and animals from a detection model of the vehicle detector's kind (same
// contract, COCO category numbering): the stand-in for a desktop vision framework.
// One run per picture serves both requests; a query counts when its best class is
// a person (1) or an animal (16 to 25) with a logit above the vehicle threshold.
#pragma once

#include <filesystem>
#include <mutex>

#include "ZTAnalysis/VehicleDetector.hpp"
#include "ZTAnalysis/VisionBackend.hpp"

namespace zt {

class ModelVisionBackend : public VisionBackend {
  public:
    // Throws as VehicleDetector's constructor does.
    ModelVisionBackend(const std::filesystem::path& model, const std::filesystem::path& contract,
                       InferenceBackend& backend);

    // Safe to call from both detector workers; the pictures take turns on the model.
    Result perform(const AnalysisImage& image, bool humans, bool animals) override;

    // The observations in a model's outputs (boxes bottom-left). Throws ModelError.
    static Result decode(const TensorView& boxes, const TensorView& logits, bool humans, bool animals);

  private:
    std::mutex mutex_;
    VehicleDetector model_;
};

}  // namespace zt
