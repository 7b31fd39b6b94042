// Score maps: how a map turns raw confidences into calibrated ones, which maps a contract
// may carry, and that a model's detections come out mapped only when its contract has one.
#include "ZTAnalysis/ScoreCalibration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/VehicleDetector.hpp"

namespace zt {
namespace {

using Point = ScoreCalibration::Point;
// Also serves as the "not found" answer of truckOf, since a comparison with NaN fails whatever the
// expected score.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Between two points the result is a straight line. For a person at 0.35, half way from 0.2 to
// 0.5, it is half way from 0.0 to 0.6, which is 0.3. For a pet at 0.68, it is 0.25 + 0.8 * 0.65 =
// 0.77.
TEST(ScoreCalibrationTest, MapsEachKindAlongItsPointsAndHoldsFlatPastThem) {
    ScoreCalibration maps;
    // Each point is the raw confidence followed by the calibrated one.
    maps.set(SceneKind::person, {{0.2f, 0.0f}, {0.5f, 0.6f}, {0.8f, 1.0f}});
    maps.set(SceneKind::pet, {{0.3f, 0.25f}, {0.6f, 0.25f}, {0.7f, 0.9f}});
    struct Case {
        SceneKind kind;
        float raw;
        float calibrated;
    };
    const std::vector<Case> cases = {
        {SceneKind::person, 0.0f, 0.0f},     // below the first point
        {SceneKind::person, 0.2f, 0.0f},     // on it
        {SceneKind::person, 0.35f, 0.3f},    // half way along the first line
        {SceneKind::person, 0.5f, 0.6f},     // on an inner point
        {SceneKind::person, 0.65f, 0.8f},    // half way along the second
        {SceneKind::person, 1.0f, 1.0f},     // past the last
        {SceneKind::pet, 0.45f, 0.25f},      // a flat stretch
        {SceneKind::pet, 0.68f, 0.77f},      // a steep one
        {SceneKind::vehicle, 0.37f, 0.37f},  // no map: unchanged
        {SceneKind::vehicleDeparture, 0.9f, 0.9f},
        {SceneKind::person, 1.5f, 1.0f},  // out of range either way still lands on the map
        {SceneKind::person, -3.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(maps.apply(c.kind, c.raw), c.calibrated, 1e-6) << rawValue(c.kind) << " " << c.raw;
    // Checked apart from the table because EXPECT_NEAR cannot match NaN with NaN.
    EXPECT_TRUE(std::isnan(maps.apply(SceneKind::person, nan)));  // passed over by the tracker as before
    EXPECT_TRUE(maps.has(SceneKind::pet));
    EXPECT_FALSE(maps.has(SceneKind::vehicle));
    EXPECT_FALSE(maps.empty());
    EXPECT_TRUE(ScoreCalibration{}.empty());
}

// A usable map has at least two points and at most maxPoints, with both numbers of each point
// within 0 to 1. Raw values must rise strictly, because two points at the same raw value leave no
// width to interpolate over; calibrated values may stay level but not fall.
TEST(ScoreCalibrationTest, OnlyRisingMapsOfUnitPointsAreTaken) {
    struct Case {
        const char* what;
        std::vector<Point> points;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"two points", {{0, 0}, {1, 1}}, true},
        {"flat", {{0.2f, 0.5f}, {0.9f, 0.5f}}, true},
        {"one point", {{0.5f, 0.5f}}, false},
        {"none", {}, false},
        {"raw repeats", {{0.2f, 0.1f}, {0.2f, 0.3f}}, false},
        {"raw falls", {{0.5f, 0.1f}, {0.4f, 0.3f}}, false},
        {"calibrated falls", {{0.2f, 0.4f}, {0.5f, 0.3f}}, false},
        {"above one", {{0.2f, 0.4f}, {0.5f, 1.01f}}, false},
        {"below zero", {{-0.1f, 0.0f}, {0.5f, 0.3f}}, false},
        {"NaN", {{0.2f, nan}, {0.5f, 0.3f}}, false},
        {"infinity", {{0.2f, 0.1f}, {std::numeric_limits<float>::infinity(), 1.0f}}, false},
    };
    for (const Case& c : cases) {
        // problem() reports what is wrong, or nothing for a usable map, and set() must agree with
        // it by throwing for the same points.
        EXPECT_EQ(!ScoreCalibration::problem(c.points).has_value(), c.usable) << c.what;
        ScoreCalibration maps;
        if (c.usable)
            EXPECT_NO_THROW(maps.set(SceneKind::person, c.points)) << c.what;
        else
            EXPECT_THROW(maps.set(SceneKind::person, c.points), std::invalid_argument) << c.what;
    }
    std::vector<Point> many;
    // The bound is inclusive, so this makes one point too many. Dividing by 512 is exact in a
    // float and the level 0.5 is allowed, which leaves the count as the only thing wrong.
    for (std::size_t i = 0; i <= ScoreCalibration::maxPoints; ++i)
        many.push_back({static_cast<float>(i) / 512.0f, 0.5f});
    EXPECT_TRUE(ScoreCalibration::problem(many).has_value());
    // Exactly maxPoints points are still accepted.
    many.pop_back();
    EXPECT_FALSE(ScoreCalibration::problem(many).has_value());
    ScoreCalibration maps;
    // The points are fine here; it is the kind that cannot have a map.
    EXPECT_THROW(maps.set(SceneKind::vehicleDeparture, {{0, 0}, {1, 1}}), std::invalid_argument);
}

// The calibration is pasted in as raw text, so a case can put any JSON value there while the rest
// of the contract stays valid.
std::string contractWith(const std::string& calibration) {
    return R"({"input":"tensors","shape":[1,3,384,384],"boxes":"boxes","logits":"logits","calibration":)" +
           calibration + "}";
}

TEST(ScoreCalibrationContractTest, GarbageMapsAreContractErrors) {
    struct Case {
        const char* what;
        std::string calibration;
        bool usable;
    };
    // An empty object is usable but null is not. The checks have to hold after conversion to
    // float: 0.50000000001 becomes 0.5f, because neighbouring floats there are about 6e-8 apart,
    // so the raw value repeats. Likewise 1e300 is beyond what a float can hold.
    const std::vector<Case> cases = {
        {"every kind",
         R"({"person":[[0.2,0],[0.8,1]],"pet":[[0,0.1],[1,0.9]],"vehicle":[[0.3,0.2],[0.6,0.7]]})", true},
        {"no map at all", "{}", true},
        {"integers", R"({"person":[[0,0],[1,1]]})", true},
        {"not an object", R"([["person",[[0,0],[1,1]]]])", false},
        {"a string", R"("person")", false},
        {"null", "null", false},
        {"an unknown kind", R"({"cat":[[0,0],[1,1]]})", false},
        {"a kind no model scores", R"({"vehicleDeparture":[[0,0],[1,1]]})", false},
        {"a kind in capitals", R"({"Person":[[0,0],[1,1]]})", false},
        {"map not an array", R"({"person":{"0.2":0}})", false},
        {"map empty", R"({"person":[]})", false},
        {"one point", R"({"person":[[0.5,0.5]]})", false},
        {"point of three", R"({"person":[[0,0,0],[1,1,1]]})", false},
        {"point of strings", R"({"person":[["0","0"],["1","1"]]})", false},
        {"point as object", R"({"person":[{"raw":0,"calibrated":0},{"raw":1,"calibrated":1}]})", false},
        {"huge number", R"({"person":[[0,0],[1e300,1]]})", false},
        {"negative", R"({"person":[[-0.1,0],[1,1]]})", false},
        {"above one", R"({"person":[[0,0],[1,2]]})", false},
        {"not rising", R"({"person":[[0.5,0],[0.5,1]]})", false},
        {"falling", R"({"person":[[0,0.8],[1,0.2]]})", false},
        {"too close for a float", R"({"person":[[0.5,0],[0.50000000001,1]]})", false},
        {"boolean", R"({"person":[[false,0],[true,1]]})", false},
    };
    for (const Case& c : cases) {
        // Only ModelContractError is caught, so the std::invalid_argument that set() throws must
        // not reach the caller of decode; it would end the test as a failure.
        try {
            const auto contract = VehicleContract::decode(contractWith(c.calibration));
            EXPECT_TRUE(c.usable) << c.what;
        } catch (const ModelContractError& e) {
            EXPECT_FALSE(c.usable) << c.what << ": " << e.what();
        }
    }
    std::string many = R"({"vehicle":[)";
    // Builds 257 points. The six decimals of to_string keep steps of 1/512 (about 0.00195) apart,
    // so the raw values still rise and only the number of points is wrong.
    for (int i = 0; i <= 256; ++i) many += (i ? "," : "") + ("[" + std::to_string(i / 512.0) + ",0.5]");
    EXPECT_THROW(VehicleContract::decode(contractWith(many + "]}")), ModelContractError);

    const auto contract = VehicleContract::decode(contractWith(cases.front().calibration));
    EXPECT_NEAR(contract.calibration.apply(SceneKind::person, 0.5f), 0.5f, 1e-6);
    EXPECT_NEAR(contract.calibration.apply(SceneKind::pet, 0.5f), 0.5f, 1e-6);
    EXPECT_NEAR(contract.calibration.apply(SceneKind::vehicle, 0.45f), 0.45f, 1e-6);
    // Leaving the key out altogether is valid and gives no maps, unlike an explicit null.
    EXPECT_TRUE(VehicleContract::decode(R"({"input":"i","shape":[1,3,384,384],"boxes":"b","logits":"l"})")
                    .calibration.empty());
}

// The fixture model's fixed queries: a truck (logit 2), a car (logit -1.3), a person
// (logit 5) and a dog (logit 1), with and without maps in the contract beside it.
struct CalibratedModelTest : ::testing::Test {
    const std::filesystem::path models = ZT_ANALYSIS_MODELS_DIR;
    // The process id keeps test processes that run at the same time from overwriting or deleting
    // each other's contract.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zt-calibrated-model-" + std::to_string(::getpid()));
    OnnxRuntimeBackend runtime{1};
    AnalysisImage grey{Picture::allocate({64, 36})};

    void SetUp() override {
        std::filesystem::create_directories(dir);
        const Picture& p = grey.pixels;
        // Filling stride times height covers the padding at the end of the rows as well as the
        // visible pixels.
        std::fill_n(p.luma, p.lumaStride * p.size.height, 126);
        // 128 is the neutral value of 8-bit chroma, so the picture has no colour.
        std::fill_n(p.chroma, p.chromaStride * p.chromaHeight(), 128);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Every call writes the same file and replaces the previous contract, so a detector must be
    // built from the returned path before the next call.
    std::filesystem::path contract(const std::string& calibration) {
        const auto path = dir / "contract.json";
        std::ofstream(path, std::ios::trunc) << contractWith(calibration);
        return path;
    }
    // Turns a query's logit into the raw confidence expected of the model, for example 2 into
    // about 0.881.
    static float sigmoid(float logit) { return 1.0f / (1.0f + std::exp(-logit)); }
    static float truckOf(const std::vector<SceneDetection>& found) {
        for (const auto& d : found)
            if (d.box.x > 0.8) return d.confidence;  // the only box at the right edge
        return nan;
    }
};

// The same model runs under three contracts: without maps, with a vehicle map and with a person
// map alone.
TEST_F(CalibratedModelTest, UserVehicleModelWithoutAMapKeepsItsScores) {
    VehicleDetector plain(models / "vehicle.onnx", models / "vehicle.json", runtime);
    const auto found = plain.predict(grey);
    EXPECT_NEAR(truckOf(found), sigmoid(2), 1e-6);

    VehicleDetector mapped(models / "vehicle.onnx", contract(R"({"vehicle":[[0,0.1],[1,0.9]]})"), runtime);
    const auto calibrated = mapped.predict(grey);
    // The loop below indexes both lists together, so it needs equal sizes. It also relies on
    // mapping leaving the order and the boxes of the detections alone.
    ASSERT_EQ(calibrated.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(calibrated[i].confidence, 0.1f + 0.8f * found[i].confidence, 1e-6);
        EXPECT_EQ(calibrated[i].box, found[i].box);
    }
    // A person map is no business of the vehicle detector.
    VehicleDetector people(models / "vehicle.onnx", contract(R"({"person":[[0,0],[1,0.1]]})"), runtime);
    // Had the person map been applied, the truck would come out near 0.088.
    EXPECT_NEAR(truckOf(people.predict(grey)), sigmoid(2), 1e-6);
}

// The raw run supplies the scores from which the expected mapped ones are computed, so both runs
// must list the animals in the same order.
TEST_F(CalibratedModelTest, PeopleTakeThePersonMapAndAnimalsThePetMap) {
    ModelVisionBackend plain(models / "vehicle.onnx", models / "vehicle.json", runtime);
    const auto raw = plain.perform(grey, true, true);
    // These have to be fatal assertions because the lists are indexed afterwards.
    ASSERT_EQ(raw.humans.size(), 1u);
    ASSERT_EQ(raw.animals.size(), 2u);  // the dog and the horse
    EXPECT_NEAR(raw.humans[0].confidence, sigmoid(5), 1e-6);

    // The three maps differ so that a mix-up shows: the person's raw 0.993 becomes about 0.497
    // with its own map, about 0.399 with the pet map and 0 with the vehicle map.
    ModelVisionBackend mapped(
        models / "vehicle.onnx",
        contract(R"({"person":[[0,0],[1,0.5]],"pet":[[0,0.2],[1,0.4]],"vehicle":[[0,0],[1,0]]})"), runtime);
    const auto found = mapped.perform(grey, true, true);
    ASSERT_EQ(found.humans.size(), 1u);
    ASSERT_EQ(found.animals.size(), 2u);
    EXPECT_NEAR(found.humans[0].confidence, 0.5f * sigmoid(5), 1e-6);
    for (std::size_t i = 0; i < 2; ++i) {
        const float expected = 0.2f + 0.2f * raw.animals[i].confidence;
        EXPECT_NEAR(found.animals[i].confidence, expected, 1e-6);
        ASSERT_FALSE(found.animals[i].labels.empty());
        // An animal carries its confidence twice, on itself and on its first label, and both must
        // be mapped or they would disagree.
        EXPECT_NEAR(found.animals[i].labels[0].confidence, expected, 1e-6);  // what the service reads
        // Mapping changes the score only, not what the animal was recognised as.
        EXPECT_EQ(found.animals[i].labels[0].identifier, raw.animals[i].labels[0].identifier);
    }
}

}  // namespace
}  // namespace zt
