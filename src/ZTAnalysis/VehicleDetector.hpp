// Finds vehicles in one decoded picture with a detection model of the DETR kind (fixed
// queries, one box and one score per class each, no suppression), run through an
// inference backend. The model's input and outputs are named by a small JSON contract.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZTAnalysis/AnalysisImage.hpp"
#include "ZTAnalysis/InferenceBackend.hpp"
#include "ZTAnalysis/SceneEvent.hpp"
#include "ZTAnalysis/ScoreCalibration.hpp"
#include "ZTAnalysis/TensorView.hpp"
#include "ZTFoundation/FunctionRef.hpp"

namespace zt {

// The contract, the model's outputs or their layout do not fit this detector.
class ModelError : public std::runtime_error {
  public:
    enum class Kind { incompatible };
    static ModelError incompatible(const std::string& detail) {
        return ModelError(Kind::incompatible, "The vehicle model is incompatible: " + detail);
    }
    Kind kind() const { return kind_; }

  private:
    ModelError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

// The contract file is missing, is not JSON, or lacks or mistypes a key.
class ModelContractError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct VehicleContract {
    std::string input;
    std::vector<std::int64_t> shape;
    std::string boxes;
    std::string logits;
    // Optional "calibration": {"person" | "pet" | "vehicle": [[raw, calibrated], ...]}, the
    // score maps fitted for this model; a contract without it keeps the model's scores.
    ScoreCalibration calibration;

    // Every key but "calibration" required; other keys ignored. Throws ModelContractError.
    static VehicleContract decode(std::string_view json);
    static VehicleContract load(const std::filesystem::path& file);
};

// Not safe for concurrent use: the input tensor is shared by all predictions.
class VehicleDetector {
  public:
    static constexpr int inputSize = 384;
    // Class indices 2, 3, 4, 6 and 8 (COCO bicycle, car, motorcycle, bus, truck).
    static constexpr std::uint32_t vehicleClasses = 0x15C;
    static constexpr float logitThreshold = -1.3863f;

    // Throws ModelContractError, ModelError (a shape other than [1, 3, 384, 384]) or
    // InferenceError (the model does not load).
    VehicleDetector(const std::filesystem::path& model, const std::filesystem::path& contract,
                    InferenceBackend& backend);

    // Vehicles in query order. Throws InferenceError or ModelError.
    std::vector<SceneDetection> predict(const AnalysisImage& image);

    struct Layout {
        std::int64_t count;
        std::int64_t width;
        std::int64_t stride1;
        std::int64_t stride2;
    };
    static Layout outputLayout(const TensorView& array);
    // Vehicles with their confidences mapped by `calibration` (none: the model's own).
    static std::vector<SceneDetection> decodeOutputs(const TensorView& boxes, const TensorView& logits,
                                                     const ScoreCalibration* calibration = nullptr);

    // One query of the model: its best class (the lowest index on a tie), that class's
    // logit, and its box cut to the picture (top-left origin).
    struct Query {
        std::int64_t cls;
        float logit;
        NormalizedRect box;
    };
    // The queries whose best class and logit `keep` accepts and whose box meets the
    // picture, in query order. Throws ModelError for outputs that do not fit.
    static std::vector<Query> decodeQueries(const TensorView& boxes, const TensorView& logits,
                                            FunctionRef<bool(std::int64_t cls, float logit)> keep);
    // The model's raw boxes and logits for a picture. Throws InferenceError or ModelError.
    std::pair<Tensor, Tensor> runModel(const AnalysisImage& image);

    const VehicleContract& contract() const { return contract_; }
    // The model input of the last prediction: planes R, G, B of 384 x 384 normalised floats.
    const std::vector<float>& input() const { return input_; }
    // Which loops convert the scaled planes: the fastest this processor runs, or the
    // baseline ones every build runs (so tests can check both).
    enum class Conversion { fastest, baseline };
    // Stretches the picture to the input size and normalises it into input(); false for a
    // picture that is not bi-planar 4:2:0.
    bool fillInput(const Picture& picture, Conversion conversion = Conversion::fastest);

  private:
    VehicleContract contract_;
    std::unique_ptr<InferenceSession> session_;
    std::vector<float> input_;
    struct Scratch;
    std::shared_ptr<Scratch> scratch_;
};

}  // namespace zt
