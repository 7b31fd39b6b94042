/*
 * Finds people and animals by running a vehicle detector model and turning its boxes and logits
 * into observations. Both public requests end in run(), which takes a model from the idle list,
 * runs and decodes it, and gives it back whether or not that succeeded. The mutex guards only the
 * list, so overlapping calls run side by side, each on a model of its own. An extra model loaded
 * for an overlap stays in the list for later calls.
 */
#include "ZTAnalysis/ModelVisionBackend.hpp"

#include <array>
#include <cmath>

namespace zt {

namespace {

constexpr std::int64_t personClass = 1;
constexpr std::int64_t firstAnimal = 16;
constexpr std::array<const char*, 10> animalNames{"Bird", "Cat",      "Dog",  "Horse", "Sheep",
                                                  "Cow",  "Elephant", "Bear", "Zebra", "Giraffe"};

// The upper bound follows the name table: 16 + 10 = 26 is excluded, so 16 to 25 pass. decode()
// indexes the table by cls - firstAnimal and relies on this range.
bool isAnimal(std::int64_t cls) {
    return cls >= firstAnimal && cls < firstAnimal + static_cast<std::int64_t>(animalNames.size());
}

// Top-left origin to the bottom-left one the vision seam speaks.
NormalizedRect bottomLeft(const NormalizedRect& box) {
    // A box at y 0.1 with height 0.3 ends 0.4 below the top, so its new y is 0.6.
    return {box.x, 1 - (box.y + box.height), box.width, box.height};
}

}  // namespace

ModelVisionBackend::ModelVisionBackend(const std::filesystem::path& model,
                                       const std::filesystem::path& contract, InferenceBackend& backend)
    : modelFile_(model), contractFile_(contract), backend_(backend) {
    // Loading one model here makes an unusable file fail at construction instead of at the first
    // picture.
    idle_.push_back(std::make_unique<VehicleDetector>(model, contract, backend));
}

std::unique_ptr<VehicleDetector> ModelVisionBackend::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto model = std::move(idle_.back());
            idle_.pop_back();
            return model;
        }
    }
    // The lock's scope has ended, so a slow load does not hold up other callers.
    return std::make_unique<VehicleDetector>(modelFile_, contractFile_, backend_);
}

void ModelVisionBackend::give(std::unique_ptr<VehicleDetector> model) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(model));
}

VisionBackend::Result ModelVisionBackend::decode(const TensorView& boxes, const TensorView& logits,
                                                 bool humans, bool animals,
                                                 const ScoreCalibration* calibration) {
    // The raw logit decides what counts; calibration later changes the reported confidence, not
    // which queries pass. Whatever passes and is not a person is an animal, which the else branch
    // below depends on.
    const auto wanted = [&](std::int64_t cls, float logit) {
        return logit > VehicleDetector::logitThreshold &&
               ((humans && cls == personClass) || (animals && isAnimal(cls)));
    };
    Result result;
    for (const auto& q : VehicleDetector::decodeQueries(boxes, logits, wanted)) {
        // The sigmoid maps a logit of 0 to 0.5 and one of 2 to about 0.88.
        const float raw = 1.0f / (1.0f + std::exp(-q.logit));
        const SceneKind kind = q.cls == personClass ? SceneKind::person : SceneKind::pet;
        const float confidence = calibration ? calibration->apply(kind, raw) : raw;
        if (q.cls == personClass) {
            result.humans.push_back({bottomLeft(q.box), confidence, {}});
        } else {
            result.animals.push_back(
                {bottomLeft(q.box),
                 confidence,
                 {{animalNames[static_cast<std::size_t>(q.cls - firstAnimal)], confidence}}});
        }
    }
    return result;
}

VisionBackend::Result ModelVisionBackend::perform(const AnalysisImage& image, bool humans, bool animals) {
    if (!humans && !animals) return {};
    return run(image, humans, animals, nullptr);
}

bool ModelVisionBackend::runsVehicleModel(const std::filesystem::path& model,
                                          const std::filesystem::path& contract) const {
    // Compares the files themselves, so two spellings of one path match. A file that cannot be
    // examined sets the error and counts as different.
    std::error_code error;
    const bool sameModel = std::filesystem::equivalent(model, modelFile_, error);
    if (error || !sameModel) return false;
    const bool sameContract = std::filesystem::equivalent(contract, contractFile_, error);
    return !error && sameContract;
}

VisionBackend::Result ModelVisionBackend::performWithVehicles(const AnalysisImage& image, bool humans,
                                                              bool animals,
                                                              std::vector<SceneDetection>& vehicles) {
    return run(image, humans, animals, &vehicles);
}

VisionBackend::Result ModelVisionBackend::run(const AnalysisImage& image, bool humans, bool animals,
                                              std::vector<SceneDetection>* vehicles) {
    auto model = take();
    Result result;
    try {
        const auto [boxes, logits] = model->runModel(image);
        // Vehicles are assigned last, so a failing decode leaves the caller's vector as it was.
        result = decode(boxes.view(), logits.view(), humans, animals, &model->contract().calibration);
        // The shared run's vehicles carry the same file's vehicle map.
        if (vehicles)
            *vehicles =
                VehicleDetector::decodeOutputs(boxes.view(), logits.view(), &model->contract().calibration);
    } catch (...) {
        // Without this the local pointer would destroy the model and a later call would have to
        // load it again.
        give(std::move(model));
        throw;
    }
    give(std::move(model));
    return result;
}

}  // namespace zt
