// The bundled scene detector on real pictures, and where the model files are found.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "AnnexBClip.hpp"
#include "SceneJudging.hpp"
#include "StillPictures.hpp"
#include "ZTAnalysis/DetectorService.hpp"
#include "ZTAnalysis/EventTracker.hpp"
#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "ZTAnalysis/SceneOptions.hpp"
#include "ZTAnalysis/VehicleDetector.hpp"
#include "support/CoroutineLoop.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {
namespace {

using test::stillPicture;

NormalizedRect topLeft(const NormalizedRect& box) {
    return {box.x, 1 - (box.y + box.height), box.width, box.height};
}

const SceneModelFiles& bundled() {
    static const auto files = SceneModelFiles::bundled();
    if (!files) throw std::runtime_error("the bundled scene detector is missing");
    return *files;
}

std::shared_ptr<OnnxRuntimeBackend> runtime() {
    static const auto backend = std::make_shared<OnnxRuntimeBackend>(2);
    return backend;
}

bool isVehicle(std::int64_t cls) {
    return cls < 32 && ((VehicleDetector::vehicleClasses >> cls) & 1);
}

TEST(BundledSceneDetectorTest, MeetsTheDetectorContract) {
    const auto contract = VehicleContract::load(bundled().contract);
    EXPECT_EQ(contract.input, "tensors");
    EXPECT_EQ(contract.shape, (std::vector<std::int64_t>{1, 3, 384, 384}));
    EXPECT_EQ(contract.boxes, "boxes");
    EXPECT_EQ(contract.logits, "logits");
    EXPECT_NO_THROW(VehicleDetector(bundled().model, bundled().contract, *runtime()));
}

// Floors are generous: the point is that the right things are found where they are,
// not the model's exact numbers.
TEST(BundledSceneDetectorTest, FindsPeopleAndPetsInRealPictures) {
    ModelVisionBackend vision(bundled().model, bundled().contract, *runtime());
    // The model keeps nothing scoring under 0.2; its person map takes that floor here.
    const float floor = VehicleContract::load(bundled().contract).calibration.apply(SceneKind::person, 0.2f);
    struct Case {
        const char* picture;
        std::size_t people;                    // at least this many people scoring 0.3 or more...
        std::optional<NormalizedRect> person;  // ...one of them overlapping this box (top left)
        std::vector<std::string> animals;      // best labels that must be among the animals
    };
    const std::vector<Case> cases = {
        {"person.jpg", 1, NormalizedRect{0.29, 0.23, 0.14, 0.66}, {"Dog"}},
        {"kite_960.jpg", 4, std::nullopt, {}},
        {"cat_det.jpg", 0, std::nullopt, {"Cat"}},
        {"dog.jpg", 0, std::nullopt, {"Dog"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const auto found = vision.perform(stillPicture(c.picture), true, true);
        const auto people = std::count_if(found.humans.begin(), found.humans.end(),
                                          [](const auto& h) { return h.confidence >= 0.3f; });
        EXPECT_GE(static_cast<std::size_t>(people), c.people);
        if (c.person) {
            double best = 0;
            for (const auto& h : found.humans)
                best = std::max(best, intersectionOverUnion(topLeft(h.box), *c.person));
            EXPECT_GE(best, 0.5);
        }
        for (const auto& label : c.animals) {
            const bool seen = std::any_of(found.animals.begin(), found.animals.end(), [&](const auto& a) {
                return !a.labels.empty() && a.labels.front().identifier == label && a.confidence >= 0.3f;
            });
            EXPECT_TRUE(seen) << label;
        }
        for (const auto& o : found.humans) {
            EXPECT_GE(o.confidence, floor - 1e-6f);
            EXPECT_TRUE(o.box.width > 0 && o.box.height > 0 && o.box.x >= 0 && o.box.y >= 0 &&
                        o.box.x + o.box.width <= 1 + 1e-6 && o.box.y + o.box.height <= 1 + 1e-6);
        }
    }
}

// A camera's own pictures (decoded H.264 of people walking, stretched from 4:3 to 16:9):
// the walkers score high enough for the event tracker at the middle sensitivity.
TEST(BundledSceneDetectorTest, WalkersInCameraPicturesPassTheTrackerThreshold) {
    ModelVisionBackend vision(bundled().model, bundled().contract, *runtime());
    const auto clip =
        test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264");
    ASSERT_GE(clip.size(), 40u);
    const float threshold = EventTracker::confidenceThreshold(0.5);
    for (const std::size_t index : {0u, 20u, 39u}) {
        const auto found = vision.perform({clip[index]}, true, false);
        const auto tracked = std::count_if(found.humans.begin(), found.humans.end(),
                                           [&](const auto& h) { return h.confidence >= threshold; });
        EXPECT_GE(tracked, 3) << "picture " << index;  // seen: 5
        EXPECT_TRUE(found.animals.empty());
    }
}

// The score maps fitted on the calibration pictures, judged on the test pictures as
// the tracker sees them at the default sensitivity. Measured: 39 of 53 subjects found
// (0.736), 2 of 42 detections matching nothing (0.048), none within 0.02 of the
// threshold; the model's own scores find 26 of 53 with 2 of 29 false. This model scores small walkers, cones
// and other animals alike, so no map of its scores alone does much better on these pictures.
TEST(BundledSceneDetectorTest, CalibratedScoresFindTheLabelledSubjectsAtTheDefaultSensitivity) {
    const auto contract = VehicleContract::load(bundled().contract);
    for (const SceneKind kind : {SceneKind::person, SceneKind::pet, SceneKind::vehicle})
        EXPECT_TRUE(contract.calibration.has(kind)) << rawValue(kind);

    const float threshold = EventTracker::confidenceThreshold(SceneOptions{}.sensitivity);
    test::SceneDetectorRun run(bundled().model, bundled().contract);
    test::SceneScore score;
    const auto pictures = test::labelledSet("test");
    ASSERT_GE(pictures.size(), 40u);
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.file);
        const auto found = run.detect(stillPicture(picture.file));
        for (const auto& d : found) EXPECT_TRUE(d.confidence >= 0 && d.confidence <= 1);
        test::judge(picture, found, threshold, score);
    }
    ASSERT_GE(score.subjects, 40u);
    EXPECT_GE(score.recall(), 0.7) << score.found << " of " << score.subjects;
    EXPECT_LE(score.falseShare(), 0.05) << score.unmatched << " of " << score.detections;
}

TEST(BundledSceneDetectorTest, FindsVehiclesInRealPictures) {
    VehicleDetector detector(bundled().model, bundled().contract, *runtime());
    const auto image = stillPicture("dog.jpg");
    const auto [boxes, logits] = detector.runModel(image);
    const auto queries =
        VehicleDetector::decodeQueries(boxes.view(), logits.view(), [](std::int64_t cls, float logit) {
            return isVehicle(cls) && logit > VehicleDetector::logitThreshold;
        });
    // The bicycle in the middle of the picture.
    EXPECT_TRUE(std::any_of(queries.begin(), queries.end(), [](const auto& q) {
        return q.cls == 2 && q.box.midX() > 0.2 && q.box.midX() < 0.8 && q.box.midY() > 0.2 &&
               q.box.midY() < 0.8;
    }));
    EXPECT_FALSE(detector.predict(image).empty());
}

// Nothing to find: the in-graph suppression keeps no box, and an empty answer decodes
// to nothing rather than failing.
TEST(BundledSceneDetectorTest, EmptyPictureGivesNothing) {
    ModelVisionBackend vision(bundled().model, bundled().contract, *runtime());
    VehicleDetector detector(bundled().model, bundled().contract, *runtime());
    for (const Dimensions size : {Dimensions{640, 360}, Dimensions{2, 2}}) {
        AnalysisImage black{Picture::allocate(size)};
        std::fill_n(black.pixels.luma, black.pixels.lumaStride * size.height, 16);
        std::fill_n(black.pixels.chroma, black.pixels.chromaStride * black.pixels.chromaHeight(), 128);
        const auto found = vision.perform(black, true, true);
        EXPECT_TRUE(found.humans.empty()) << size.width;
        EXPECT_TRUE(found.animals.empty()) << size.width;
        EXPECT_TRUE(detector.predict(black).empty()) << size.width;
    }
}

// The whole detector service on the one bundled model: people, then pets, then vehicles.
TEST(BundledSceneDetectorTest, ServiceFindsEveryKindWithOneModel) {
    // The workers' last handlers may hold the service, whose queue lives on the loop.
    asio::thread_pool workers{2};
    test::CoroutineLoop loop;
    {
        auto vision = std::make_shared<ModelVisionBackend>(bundled().model, bundled().contract, *runtime());
        auto service = DetectorService::create(loop.executor(), workers.get_executor(),
                                               {bundled().model, bundled().contract, vision, runtime()});
        const std::set<SceneKind> every{SceneKind::person, SceneKind::pet, SceneKind::vehicle};
        const auto found =
            asio::co_spawn(loop.executor(),
                           service->detect(UUID::random(), stillPicture("person.jpg"), every, 1),
                           asio::use_future)
                .get();
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().kind, SceneKind::person);
        const auto firstOf = [&](SceneKind kind) {
            return std::find_if(found.begin(), found.end(), [&](const auto& d) { return d.kind == kind; });
        };
        ASSERT_NE(firstOf(SceneKind::pet), found.end());              // the dog (the horse is no pet)
        EXPECT_NEAR(firstOf(SceneKind::pet)->box.midY(), 0.72, 0.1);  // turned back to top left
        for (auto d = firstOf(SceneKind::pet); d != found.end(); ++d) EXPECT_NE(d->kind, SceneKind::person);
        for (auto d = firstOf(SceneKind::vehicle); d != found.end(); ++d)
            EXPECT_EQ(d->kind, SceneKind::vehicle);
    }
    workers.join();
}

struct SceneModelFilesTest : ::testing::Test {
    std::filesystem::path root;
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("zt-scene-model-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void touch(const std::filesystem::path& relative) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "x";
    }
};

TEST_F(SceneModelFilesTest, UserPairThenTheFirstFolderWithBothFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> files;              // made under root
        std::optional<std::string> model, contract;  // expected, relative to root
    };
    const std::vector<Case> cases = {
        {"bundled only",
         {"b/scene-detector.onnx", "b/scene-detector.json"},
         "b/scene-detector.onnx",
         "b/scene-detector.json"},
        {"the user's pair first",
         {"state/VehicleModel/model.onnx", "state/VehicleModel/contract.json", "b/scene-detector.onnx",
          "b/scene-detector.json"},
         "state/VehicleModel/model.onnx",
         "state/VehicleModel/contract.json"},
        {"half a user pair is ignored",
         {"state/VehicleModel/model.onnx", "b/scene-detector.onnx", "b/scene-detector.json"},
         "b/scene-detector.onnx",
         "b/scene-detector.json"},
        {"a folder with one file is passed over",
         {"a/scene-detector.onnx", "b/scene-detector.onnx", "b/scene-detector.json"},
         "b/scene-detector.onnx",
         "b/scene-detector.json"},
        {"a folder named like the model is no model",
         {"a/scene-detector.onnx/x", "a/scene-detector.json", "b/scene-detector.onnx",
          "b/scene-detector.json"},
         "b/scene-detector.onnx",
         "b/scene-detector.json"},
        {"nothing anywhere", {"a/other.onnx"}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root);
        for (const auto& f : c.files) touch(f);
        const auto found = SceneModelFiles::vehicle(root / "state", {root / "a", root / "b"});
        ASSERT_EQ(found.has_value(), c.model.has_value());
        if (!found) continue;
        EXPECT_EQ(found->model, root / *c.model);
        EXPECT_EQ(found->contract, root / *c.contract);
        // The people and pets always come from the bundled pair.
        const auto shipped = SceneModelFiles::bundled({root / "a", root / "b"});
        ASSERT_TRUE(shipped);
        EXPECT_EQ(shipped->model, root / "b/scene-detector.onnx");
    }
    EXPECT_FALSE(SceneModelFiles::vehicle("", {}).has_value());
}

}  // namespace
}  // namespace zt
