// The engine's detector on the bundled scene model: a picture that asks for people, pets
// and vehicles runs the model once when all of them come from the same file, with the
// results two runs would give.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "AnalysisHarness.hpp"
#include "ZTAnalysis/DetectorService.hpp"
#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"
#include "support/CoroutineLoop.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

// ONNX Runtime with every session run counted.
class CountingRuntime : public InferenceBackend {
  public:
    // Each session handed out is wrapped, and the wrappers of one runtime add to the same counter,
    // however many models are loaded through it.
    std::unique_ptr<InferenceSession> load(const std::filesystem::path& model) override {
        return std::make_unique<Session>(runtime_.load(model), runs);
    }
    // Atomic so that sessions can count from worker threads while the test thread reads. The count
    // only grows, so tests compare it with a value taken beforehand.
    std::atomic<int> runs{0};

  private:
    class Session : public InferenceSession {
      public:
        Session(std::unique_ptr<InferenceSession> inner, std::atomic<int>& runs)
            : inner_(std::move(inner)), runs_(runs) {}
        std::vector<std::optional<Tensor>> run(const std::string& input, const TensorView& tensor,
                                               const std::vector<std::string>& outputs) override {
            // Counted before the call is passed on, so a run that throws is counted too.
            ++runs_;
            return inner_->run(input, tensor, outputs);
        }

      private:
        std::unique_ptr<InferenceSession> inner_;
        // Refers to the counter inside the CountingRuntime, which must therefore outlive the
        // sessions it loaded.
        std::atomic<int>& runs_;
    };
    OnnxRuntimeBackend runtime_{2};
};

TEST(SceneModelRunTest, EveryKindFromTheBundledFileIsOneRunWithTheResultsOfTwo) {
    const auto bundled = SceneModelFiles::bundled();
    ASSERT_TRUE(bundled) << "the build converts the scene detector";
    // The same model under other names: the service must run it twice, as for a user's own
    // vehicle model.
    test::TemporaryFolder copies;
    std::filesystem::copy_file(bundled->model, copies.path() / "model.onnx");
    std::filesystem::copy_file(bundled->contract, copies.path() / "contract.json");

    asio::thread_pool workers{2};
    test::CoroutineLoop loop;
    {
        // One runtime for each service, so that their runs are counted apart.
        auto once = std::make_shared<CountingRuntime>();
        auto twice = std::make_shared<CountingRuntime>();
        auto shared = DetectorService::create(
            loop.executor(), workers.get_executor(),
            {bundled->model, bundled->contract,
             std::make_shared<ModelVisionBackend>(bundled->model, bundled->contract, *once), once});
        // The vision backend still gets the bundled paths and only the service's own model and
        // contract point to the copies. The bytes are equal, so both services should find the same
        // things and differ only in the number of runs.
        auto separate = DetectorService::create(
            loop.executor(), workers.get_executor(),
            {copies.path() / "model.onnx", copies.path() / "contract.json",
             std::make_shared<ModelVisionBackend>(bundled->model, bundled->contract, *twice), twice});
        const std::set<SceneKind> every{SceneKind::person, SceneKind::pet, SceneKind::vehicle};
        const auto pictures = test::decodeAnnexBClip(test::walkersClip());
        std::size_t people = 0;
        // Every thirteenth picture (0, 13, 26 and so on) spreads the comparison over the clip
        // without running the models on all of it.
        for (std::size_t i = 0; i < pictures.size(); i += 13) {
            SCOPED_TRACE(i);
            const AnalysisImage image{pictures[i]};
            const int before = once->runs, beforeTwice = twice->runs;
            const auto one = loop.run(shared->detect(UUID::random(), image, every, 1));
            const auto two = loop.run(separate->detect(UUID::random(), image, every, 1));
            EXPECT_EQ(once->runs - before, 1);
            EXPECT_EQ(twice->runs - beforeTwice, 2);
            // Fatal on a mismatch, because the loop below indexes both lists with the length of
            // the first.
            ASSERT_EQ(one.size(), two.size());
            for (std::size_t k = 0; k < one.size(); ++k) {
                EXPECT_EQ(one[k].kind, two[k].kind);
                EXPECT_NEAR(one[k].box.x, two[k].box.x, 1e-6);
                EXPECT_NEAR(one[k].box.y, two[k].box.y, 1e-6);
                EXPECT_NEAR(one[k].box.width, two[k].box.width, 1e-6);
                EXPECT_NEAR(one[k].confidence, two[k].confidence, 1e-6);
                people += one[k].kind == SceneKind::person;
            }
        }
        // Without this, the comparison above would also pass if both services returned nothing at
        // all.
        EXPECT_GT(people, 0u) << "the walkers are found";
        // People alone, and vehicles alone, stay one run each.
        const AnalysisImage image{pictures.front()};
        // A fresh baseline after the loop; the two requests below, of one kind each, must add two
        // runs together.
        const int before = once->runs;
        (void)loop.run(shared->detect(UUID::random(), image, {SceneKind::person}, 1));
        (void)loop.run(shared->detect(UUID::random(), image, {SceneKind::vehicle}, 1));
        EXPECT_EQ(once->runs - before, 2);
    }
    // Joined after the block has released the test's hold on the services and runtimes; join waits
    // for work still queued on the pool.
    workers.join();
}

}  // namespace
}  // namespace zt
