// People and animals from a detection model of the vehicle detector's kind (same
// contract, COCO category numbering): the stand-in for a desktop vision framework.
// One run per picture serves both requests; a query counts when its best class is
// a person (1) or an animal (16 to 25) with a logit above the vehicle threshold.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "ZTAnalysis/VehicleDetector.hpp"
#include "ZTAnalysis/VisionBackend.hpp"

namespace zt {

class ModelVisionBackend : public VisionBackend {
  public:
    // Throws as VehicleDetector's constructor does.
    ModelVisionBackend(const std::filesystem::path& model, const std::filesystem::path& contract,
                       InferenceBackend& backend);

    // Safe to call from both detector workers at once: a second caller gets a second
    // copy of the model (loaded on first need), as each worker has its own vehicle model.
    Result perform(const AnalysisImage& image, bool humans, bool animals) override;
    bool runsVehicleModel(const std::filesystem::path& model,
                          const std::filesystem::path& contract) const override;
    Result performWithVehicles(const AnalysisImage& image, bool humans, bool animals,
                               std::vector<SceneDetection>& vehicles) override;

    // The observations in a model's outputs (boxes bottom-left), people's confidences mapped
    // by the person map of `calibration` and animals' by its pet map (none: the model's
    // own). Throws ModelError.
    static Result decode(const TensorView& boxes, const TensorView& logits, bool humans, bool animals,
                         const ScoreCalibration* calibration = nullptr);

  private:
    // One model run: people and animals, and the vehicles too when `vehicles` is given.
    Result run(const AnalysisImage& image, bool humans, bool animals, std::vector<SceneDetection>* vehicles);
    std::unique_ptr<VehicleDetector> take();
    void give(std::unique_ptr<VehicleDetector> model);

    std::filesystem::path modelFile_, contractFile_;
    InferenceBackend& backend_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<VehicleDetector>> idle_;  // models no call is using
};

}  // namespace zt
