/*
 * Checks how DetectorService queues, orders, cancels and answers requests, and what it does when
 * vision or the vehicle model fails. A vision backend blocks its calls until the test lets them
 * go, so a test can hold both worker threads, fill the queue and then see what runs next. Requests
 * are spawned on the loop and come back as futures. Pictures are recognised by their width,
 * recorded in the order the calls start, and failures are counted in the log. Held calls have to
 * be released before the workers are joined.
 */
#include "ZTAnalysis/DetectorService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "support/CoroutineLoop.hpp"

namespace zt {
namespace {

using std::chrono::seconds;

// The vision requests stand in for a platform framework we cannot run here. Each call
// waits until the test opens its gate (unless the backend is left open); pictures are
// told apart by their width.
class GatedVision : public VisionBackend {
  public:
    // answer and fails are written without the mutex, so a test sets them before its first
    // request.
    Result answer;
    bool fails = false;

    // Records the call, waits at the gate, then throws or answers. The recording comes before the
    // wait, so waitStarted() also counts calls that are still held.
    Result perform(const AnalysisImage& image, bool humans, bool animals) override {
        std::unique_lock lock(mutex_);
        // The place in the start order decides which call a release is for: after two openOne()
        // calls, indexes 0 and 1 may pass and index 2 waits.
        const std::size_t index = started_.size();
        started_.push_back(image.pixels.size.width);
        requests_.push_back({humans, animals});
        // Tests in waitStarted() and calls held at the gate share one condition variable, hence
        // notify_all() throughout.
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || opened_ > index; });
        if (fails) throw std::runtime_error("the request handler failed");
        Result result = answer;
        // Kinds that were not asked for are removed, so a test can set one answer and vary the
        // request.
        if (!humans) result.humans.clear();
        if (!animals) result.animals.clear();
        return result;
    }

    void openAll() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Lets the next waiting call finish.
    void openOne() {
        std::lock_guard lock(mutex_);
        ++opened_;
        changed_.notify_all();
    }
    // Waits until n calls have started; false after 10 s.
    bool waitStarted(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, seconds(10), [&] { return started_.size() >= n; });
    }
    // Returns a copy made under the lock, since workers may still be appending.
    std::vector<int> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::pair<bool, bool>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> started_;
    std::vector<std::pair<bool, bool>> requests_;
    std::size_t opened_ = 0;
    bool open_ = false;
};

// A picture of one flat colour. The queue tests use only its width, so each picture to be told
// apart needs its own.
AnalysisImage picture(int width, int height = 90) {
    AnalysisImage image{Picture::allocate({width, height})};
    const Picture& p = image.pixels;
    std::fill_n(p.luma, p.lumaStride * height, 16);
    std::fill_n(p.chroma, p.chromaStride * p.chromaHeight(), 128);
    return image;
}
// BT.709 red at 1920 x 1080, which the fixture vehicle model answers with three vehicles.
AnalysisImage red1080() {
    AnalysisImage image{Picture::allocate({1920, 1080})};
    const Picture& p = image.pixels;
    std::fill_n(p.luma, p.lumaStride * 1080, 63);
    // Chroma is interleaved at half resolution: 540 rows of 960 pairs, so x steps by two bytes and
    // covers 1920 bytes per row.
    for (int row = 0; row < 540; ++row)
        for (int x = 0; x < 1920; x += 2) {
            p.chroma[row * p.chromaStride + x] = 102;
            p.chroma[row * p.chromaStride + x + 1] = 240;
        }
    return image;
}

// Counts by the start of the message within one category. SetUp() clears the log, so the count
// belongs to the running test.
std::size_t logged(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& entry : ZTLog::recentEntries())
        if (entry.category == "analysis.detector" && entry.message.starts_with(prefix)) ++n;
    return n;
}

const std::set<SceneKind> people{SceneKind::person};
const std::filesystem::path models = ZT_ANALYSIS_MODELS_DIR;

struct DetectorServiceTest : ::testing::Test {
    // The workers' pool outlives the loop, whose last handlers may hold the service.
    asio::thread_pool workers{2};
    test::CoroutineLoop loop;
    std::shared_ptr<GatedVision> vision = std::make_shared<GatedVision>();
    std::shared_ptr<DetectorService> service;

    void SetUp() override { ZTLog::clearRecentEntries(); }
    // Fills in the gated backend when the configuration has none. A test that wants a service
    // without vision has to call create() itself.
    void make(DetectorService::Configuration configuration = {}) {
        if (!configuration.vision) configuration.vision = vision;
        service = DetectorService::create(loop.executor(), workers.get_executor(), std::move(configuration));
    }
    void TearDown() override {
        // A call still waiting at the gate would keep join() from returning, so the gate opens
        // first, also after a failed assertion.
        vision->openAll();
        workers.join();
    }

    // The body of detect() runs on the loop, not in this call. Holding the future does not yet
    // mean that the request is queued or running.
    std::future<std::vector<SceneDetection>> request(UUID camera, AnalysisImage image, int priority = 1,
                                                     std::set<SceneKind> kinds = people) {
        return asio::co_spawn(loop.executor(),
                              service->detect(camera, std::move(image), std::move(kinds), priority),
                              asio::use_future);
    }
    // The count is read through the loop, the executor on which requests are spawned.
    std::size_t queued() { return loop.run(service->queuedCount()); }
    bool idle() { return loop.run(service->isIdle()); }
    // Both workers held on pictures of widths 1 and 2.
    std::vector<std::future<std::vector<SceneDetection>>> occupyWorkers() {
        std::vector<std::future<std::vector<SceneDetection>>> running;
        // The second request is sent only once the first is seen running, so started() begins with
        // 2, 4. The cameras are random, so neither request displaces the other.
        running.push_back(request(UUID::random(), picture(2)));
        EXPECT_TRUE(vision->waitStarted(1));
        running.push_back(request(UUID::random(), picture(4)));
        EXPECT_TRUE(vision->waitStarted(2));
        return running;
    }
    static bool ready(const std::future<std::vector<SceneDetection>>& f) {
        // The time limit turns a lost answer into a failed test instead of a hang.
        return f.wait_for(seconds(10)) == std::future_status::ready;
    }
};

// With both workers held, width 10 waits in the queue. Width 12 from the same camera takes its
// place: the first caller gets an empty list at once and the queue still holds one request.
TEST_F(DetectorServiceTest, NewerPictureOfACameraDisplacesTheQueuedOne) {
    vision->answer.humans = {{{0.1, 0.2, 0.3, 0.4}, 0.9f, {}}};
    make();
    auto running = occupyWorkers();
    const UUID camera = UUID::random();
    auto first = request(camera, picture(10));
    EXPECT_EQ(queued(), 1u);
    auto second = request(camera, picture(12));
    ASSERT_TRUE(ready(first));
    EXPECT_TRUE(first.get().empty());
    EXPECT_EQ(queued(), 1u);
    vision->openAll();
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(second.get().size(), 1u);
    EXPECT_THAT(vision->started(), ::testing::ElementsAre(2, 4, 12));  // only the newer one ran
}

TEST_F(DetectorServiceTest, HigherPriorityFirstThenFirstCome) {
    make();
    auto running = occupyWorkers();
    std::vector<std::future<std::vector<SceneDetection>>> queuedRequests;
    const std::vector<std::pair<int, int>> order{{10, 1}, {12, 2}, {14, 1}, {16, 2}};  // width, priority
    for (auto [width, priority] : order) {
        queuedRequests.push_back(request(UUID::random(), picture(width), priority));
        // Waiting for the count to rise fixes the order of arrival before the next request is
        // sent.
        while (queued() < queuedRequests.size()) {
        }
    }
    // One picture finishes at a time, so one worker at a time picks the next request.
    for (std::size_t i = 0; i < 4; ++i) {
        vision->openOne();
        // Calls 1 and 2 are the held ones, so the first release should bring start number 3.
        // Waiting for it keeps the other worker from picking at the same time.
        ASSERT_TRUE(vision->waitStarted(3 + i));
    }
    vision->openAll();
    for (auto& f : queuedRequests) ASSERT_TRUE(ready(f));
    // Priority 2 goes first in order of arrival, 12 then 16, followed by priority 1, 10 then 14.
    EXPECT_THAT(vision->started(), ::testing::ElementsAre(2, 4, 12, 16, 10, 14));
}

TEST_F(DetectorServiceTest, QueueKeepsThirtyTwoRequests) {
    make();
    auto running = occupyWorkers();
    std::vector<std::future<std::vector<SceneDetection>>> kept;
    // Each request has its own random camera, so none displaces another and the count can reach
    // the limit. The widths run from 10 to 72, which leaves 200 free for the rejected one.
    for (int i = 0; i < 32; ++i) kept.push_back(request(UUID::random(), picture(10 + 2 * i)));
    while (queued() < 32) {
    }
    auto rejected = request(UUID::random(), picture(200), 2);  // even a higher priority
    ASSERT_TRUE(ready(rejected));
    EXPECT_TRUE(rejected.get().empty());
    EXPECT_EQ(queued(), 32u);
    // A wait of zero only looks: none of the queued requests was answered to make room.
    for (auto& f : kept) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    vision->openAll();
    for (auto& f : kept) ASSERT_TRUE(ready(f));
    const std::vector<int> started = vision->started();
    // The two held pictures and the 32 queued ones.
    EXPECT_EQ(started.size(), 34u);
    EXPECT_EQ(std::count(started.begin(), started.end(), 200), 0);
}

TEST_F(DetectorServiceTest, CancelAnswersOnlyTheQueuedRequest) {
    vision->answer.humans = {{{0.1, 0.2, 0.3, 0.4}, 0.9f, {}}};
    make();
    const UUID runningCamera = UUID::random();
    auto running = request(runningCamera, picture(2));
    // Only keeps the second worker busy, so that the later request has to wait in the queue.
    auto other = request(UUID::random(), picture(4));
    ASSERT_TRUE(vision->waitStarted(2));
    const UUID camera = UUID::random();
    auto waiting = request(camera, picture(10));
    while (queued() < 1) {
    }
    loop.run(service->cancel(UUID::random()));  // nothing queued for it: nothing happens
    EXPECT_EQ(queued(), 1u);
    loop.run(service->cancel(runningCamera));  // its picture is running: not interrupted
    EXPECT_EQ(queued(), 1u);
    loop.run(service->cancel(camera));
    ASSERT_TRUE(ready(waiting));
    EXPECT_TRUE(waiting.get().empty());
    EXPECT_EQ(queued(), 0u);
    vision->openAll();
    ASSERT_TRUE(ready(running));
    // Cancelling its camera while it ran took nothing away: the one person is still delivered.
    EXPECT_EQ(running.get().size(), 1u);
}

TEST_F(DetectorServiceTest, IdleOnlyWithNothingQueuedOrRunning) {
    make();
    EXPECT_TRUE(idle());
    auto one = request(UUID::random(), picture(2));
    ASSERT_TRUE(vision->waitStarted(1));
    EXPECT_FALSE(idle());
    // Releases exactly the one call that is running; the gate stays shut for later ones.
    vision->openOne();
    ASSERT_TRUE(ready(one));
    EXPECT_TRUE(idle());  // the worker is back before the result is handed over
}

TEST_F(DetectorServiceTest, AlreadyCancelledCallerIsNotQueued) {
    make();
    auto running = occupyWorkers();
    // The service comes in as a parameter because parameters are kept in the coroutine's frame,
    // while a lambda's captures live only as long as the lambda object.
    const auto cancelled =
        [](std::shared_ptr<DetectorService> service) -> asio::awaitable<std::vector<SceneDetection>> {
        asio::cancellation_signal signal;
        co_return co_await asio::co_spawn(
            co_await asio::this_coro::executor,
            [&]() -> asio::awaitable<std::vector<SceneDetection>> {
                // With throwing switched off, the co_await below still enters detect() after the
                // cancellation, so it is the service that has to notice it.
                co_await asio::this_coro::throw_if_cancelled(false);
                signal.emit(asio::cancellation_type::terminal);
                co_return co_await service->detect(UUID::random(), picture(10), people, 2);
            },
            asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
    };
    EXPECT_TRUE(loop.run(cancelled(service)).empty());
    // Both workers are held, so a request that had been accepted would still be counted here.
    EXPECT_EQ(queued(), 0u);

    // Cancelled while queued: the caller gets an empty list at once, but the request
    // stays queued until the camera's cancel (or a worker) answers it.
    asio::cancellation_signal signal;
    auto waiting = asio::co_spawn(loop.executor(), service->detect(UUID::random(), picture(10), people, 1),
                                  asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    while (queued() < 1) {
    }
    // The signal is emitted on the loop because a cancellation slot must not be used from two
    // threads at once.
    asio::post(loop.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(ready(waiting));
    EXPECT_TRUE(waiting.get().empty());
    EXPECT_EQ(queued(), 1u);
    vision->openAll();
    // The caller has its answer already, so its future cannot tell when the picture has run; the
    // idle state can.
    while (!idle()) {
    }
    // Two requests had width 10, yet it appears once: the one cancelled beforehand never reached a
    // worker.
    EXPECT_THAT(vision->started(), ::testing::ElementsAre(2, 4, 10));
}

TEST_F(DetectorServiceTest, PersonsThenPetsWithBoxesTurnedTopLeft) {
    vision->openAll();
    vision->answer.humans = {{{0.1, 0.2, 0.3, 0.4}, 0.7f, {}}, {{0.5, 0.5, 0.1, 0.1}, 0.3f, {}}};
    vision->answer.animals = {
        {{0.6, 0.1, 0.2, 0.2}, 0.9f, {{"Dog", 0.8f}, {"Cat", 0.1f}}},
        {{0.0, 0.0, 0.5, 0.5}, 0.9f, {{"Horse", 0.9f}, {"Dog", 0.05f}}},  // best label is not a pet
        {{0.0, 0.0, 0.5, 0.5}, 0.9f, {}},                                 // no labels
        {{0.2, 0.3, 0.1, 0.1}, 0.6f, {{"CAT", 0.5f}}},
    };
    make();
    // Four of the six boxes remain: both persons, the dog and the cat. Case does not matter for a
    // label, and a weak "Dog" behind a stronger "Horse" does not count.
    const auto found = request(UUID::random(), picture(2), 1, {SceneKind::pet, SceneKind::person}).get();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].kind, SceneKind::person);
    EXPECT_NEAR(found[0].box.x, 0.1, 1e-12);
    EXPECT_NEAR(found[0].box.y, 0.4, 1e-12);
    EXPECT_NEAR(found[0].box.width, 0.3, 1e-12);
    EXPECT_NEAR(found[0].box.height, 0.4, 1e-12);
    EXPECT_EQ(found[0].confidence, 0.7f);  // no threshold here
    EXPECT_EQ(found[1].confidence, 0.3f);
    EXPECT_EQ(found[2].kind, SceneKind::pet);
    EXPECT_EQ(found[2].confidence, 0.8f);  // the label's confidence
    // The dog's box, y 0.1 with height 0.2, turns into 1 - 0.1 - 0.2 = 0.7.
    EXPECT_NEAR(found[2].box.y, 0.7, 1e-12);
    EXPECT_EQ(found[3].kind, SceneKind::pet);
    EXPECT_EQ(found[3].confidence, 0.5f);

    // Only what was asked for; a set without person, pet and vehicle asks nothing.
    EXPECT_EQ(request(UUID::random(), picture(4), 1, {SceneKind::pet}).get().size(), 2u);
    EXPECT_TRUE(request(UUID::random(), picture(6), 1, {SceneKind::vehicleDeparture}).get().empty());
    // Three requests but two entries: the one for vehicleDeparture never reached the backend.
    EXPECT_THAT(vision->requests(), ::testing::ElementsAre(std::pair{true, true}, std::pair{false, true}));
}

TEST_F(DetectorServiceTest, VisionFailureKeepsTheVehicles) {
    vision->openAll();
    vision->fails = true;
    vision->answer.humans = {{{0.1, 0.2, 0.3, 0.4}, 0.7f, {}}};
    // The null vision entry is replaced by the gated backend in make(), so people go through the
    // failing backend and vehicles through the model.
    make(
        {models / "vehicle.onnx", models / "vehicle.json", nullptr, std::make_shared<OnnxRuntimeBackend>(1)});
    const auto found = request(UUID::random(), red1080(), 1, {SceneKind::person, SceneKind::vehicle}).get();
    // The person in answer is lost with the exception, while the three vehicles still come
    // through.
    ASSERT_EQ(found.size(), 3u);
    for (const auto& d : found) EXPECT_EQ(d.kind, SceneKind::vehicle);
    EXPECT_EQ(logged("Vision detection failed: <private>"), 1u);
}

TEST_F(DetectorServiceTest, VehiclesFollowPersonsAndPets) {
    vision->openAll();
    vision->answer.humans = {{{0.1, 0.2, 0.3, 0.4}, 0.7f, {}}};
    vision->answer.animals = {{{0.6, 0.1, 0.2, 0.2}, 0.9f, {{"dog", 0.8f}}}};
    make(
        {models / "vehicle.onnx", models / "vehicle.json", nullptr, std::make_shared<OnnxRuntimeBackend>(1)});
    const auto found =
        request(UUID::random(), red1080(), 2, {SceneKind::vehicle, SceneKind::pet, SceneKind::person}).get();
    // One person, one pet and three vehicles, in that order whatever the order of the kinds in the
    // request.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].kind, SceneKind::person);
    EXPECT_EQ(found[1].kind, SceneKind::pet);
    EXPECT_EQ(found[2].kind, SceneKind::vehicle);
    EXPECT_NEAR(found[3].box.x, 0.85, 1e-6);  // in the model's query order
    EXPECT_EQ(found[4].kind, SceneKind::vehicle);
    EXPECT_FALSE(service->vehicleModelFailed());
}

TEST_F(DetectorServiceTest, VehicleModelLoadsOncePerWorker) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> model, contract;
        // Two means one message from each worker. Without both a model and a contract there is
        // nothing to load, so nothing is logged and nothing counts as failed.
        std::size_t loadMessages;  // over both workers
    };
    const std::vector<Case> cases = {
        {"no locations", std::nullopt, std::nullopt, 0},
        {"no contract", models / "vehicle.onnx", std::nullopt, 0},
        {"contract fails the checks", models / "vehicle.onnx", models / "vehicle-640.json", 2},
        {"damaged model", models / "damaged.onnx", models / "vehicle.json", 2},
    };
    const std::set<SceneKind> kinds{SceneKind::person, SceneKind::vehicle};
    for (const Case& c : cases) {
        ZTLog::clearRecentEntries();
        // openAll() leaves a gate open for good, so each case needs a new backend to hold its
        // workers.
        vision = std::make_shared<GatedVision>();
        make({c.model, c.contract, nullptr, std::make_shared<OnnxRuntimeBackend>(1)});
        bool failures = false;
        service->setVehicleModelFailureHandler([&] { failures = true; });
        // Both workers held in the vision step first, so each meets its first vehicle request.
        auto a = request(UUID::random(), red1080(), 1, kinds);
        auto b = request(UUID::random(), red1080(), 1, kinds);
        ASSERT_TRUE(vision->waitStarted(2)) << c.name;
        vision->openAll();
        EXPECT_TRUE(a.get().empty()) << c.name;
        EXPECT_TRUE(b.get().empty()) << c.name;
        // Four more requests meet workers that have already tried to load. The exact count below
        // shows that they do not try again.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(request(UUID::random(), red1080(), 1, kinds).get().empty());
        EXPECT_EQ(logged("Vehicle model could not be loaded: <private>"), c.loadMessages) << c.name;
        EXPECT_EQ(logged("Vehicle inference failed"), 0u) << c.name;
        EXPECT_EQ(service->vehicleModelFailed(), c.loadMessages > 0) << c.name;
        // The left side goes through the loop first; only then is the flag read that the handler
        // sets.
        EXPECT_EQ(loop.run(service->isIdle()) && failures, c.loadMessages > 0) << c.name;
    }
}

// Here the model loads but each run fails, so three pictures give three messages, unlike a failed
// load, which is logged once per worker. The person is still returned and the model is not marked
// as failed.
TEST_F(DetectorServiceTest, InferenceFailureIsLoggedPerPicture) {
    vision->openAll();
    vision->answer.humans = {{{0.1, 0.2, 0.3, 0.4}, 0.7f, {}}};
    make({models / "vehicle-8-classes.onnx", models / "vehicle.json", nullptr,
          std::make_shared<OnnxRuntimeBackend>(1)});
    for (int i = 0; i < 3; ++i) {
        const auto found =
            request(UUID::random(), red1080(), 1, {SceneKind::person, SceneKind::vehicle}).get();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, SceneKind::person);
    }
    EXPECT_EQ(logged("Vehicle inference failed: <private>"), 3u);
    EXPECT_FALSE(service->vehicleModelFailed());
}

TEST_F(DetectorServiceTest, WithoutVisionPeopleAreNotFoundAndSaidOnce) {
    // Bypasses make(), which would put the gated backend in.
    service = DetectorService::create(loop.executor(), workers.get_executor(), {});
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(request(UUID::random(), picture(2)).get().empty());
    // Each worker reports the missing vision once. Six requests in a row may all land on one
    // worker or be spread over both, so one or two messages are right.
    EXPECT_LE(logged("Vision detection failed"), 2u);
    EXPECT_GE(logged("Vision detection failed"), 1u);
}

TEST_F(DetectorServiceTest, OneModelServesPeoplePetsAndVehicles) {
    auto runtime = std::make_shared<OnnxRuntimeBackend>(1);
    auto sceneModel =
        std::make_shared<ModelVisionBackend>(models / "vehicle.onnx", models / "vehicle.json", *runtime);
    // The same model file is used twice: behind the vision interface for people and pets, and
    // directly for vehicles.
    make({models / "vehicle.onnx", models / "vehicle.json", sceneModel, runtime});
    const auto found =
        request(UUID::random(), red1080(), 1, {SceneKind::person, SceneKind::pet, SceneKind::vehicle}).get();
    ASSERT_EQ(found.size(), 5u);  // the horse is no pet
    EXPECT_EQ(found[0].kind, SceneKind::person);
    EXPECT_NEAR(found[0].box.x, 0.25, 1e-6);
    EXPECT_NEAR(found[0].box.y, 0.25, 1e-6);  // back at the top left after the vision seam's flip
    EXPECT_NEAR(found[0].box.height, 0.3, 1e-6);
    // The confidence is the logistic function of the model's output: 5 gives about 0.993, and 1
    // gives about 0.731 for the pet below.
    EXPECT_NEAR(found[0].confidence, 1 / (1 + std::exp(-5.0)), 1e-6);
    EXPECT_EQ(found[1].kind, SceneKind::pet);
    EXPECT_NEAR(found[1].box.y, 0.6, 1e-6);
    EXPECT_NEAR(found[1].confidence, 1 / (1 + std::exp(-1.0)), 1e-6);
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(found[i].kind, SceneKind::vehicle);

    // Labels as a vision framework names them; only what was asked for.
    const auto [boxes, logits] =
        VehicleDetector(models / "vehicle.onnx", models / "vehicle.json", *runtime).runModel(red1080());
    // Calling decode() directly shows what the service filters: the horse is among the animals
    // here, though it was no pet above.
    const auto animals = ModelVisionBackend::decode(boxes.view(), logits.view(), false, true);
    EXPECT_TRUE(animals.humans.empty());
    ASSERT_EQ(animals.animals.size(), 2u);
    EXPECT_EQ(animals.animals[0].labels.at(0).identifier, "Dog");
    EXPECT_EQ(animals.animals[1].labels.at(0).identifier, "Horse");
    // The contract is checked in the constructor, so a model that does not match it never gets as
    // far as a picture.
    EXPECT_THROW(ModelVisionBackend(models / "vehicle.onnx", models / "vehicle-640.json", *runtime),
                 ModelError);
}

TEST(ModelVisionBackendTest, BothWorkersAtOnceGetTheSameAnswers) {
    OnnxRuntimeBackend runtime(1);
    ModelVisionBackend vision(models / "vehicle.onnx", models / "vehicle.json", runtime);
    const AnalysisImage image = red1080();
    // Each thread writes only to its own list, so no lock is needed; they are read after both
    // joins.
    std::vector<std::size_t> counts[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 5; ++i) {
                const auto result = vision.perform(image, true, true);
                // Packs both counts into one number: 1 person and 2 animals give 12.
                counts[t].push_back(result.humans.size() * 10 + result.animals.size());
            }
        });
    for (auto& thread : threads) thread.join();
    for (const auto& c : counts) EXPECT_THAT(c, ::testing::Each(12u));  // one person, a dog and a horse
    EXPECT_TRUE(vision.perform(image, false, false).humans.empty());
    // Only the copy's format is changed, so image still works for the last check.
    Picture bgra = image.pixels;
    bgra.pixelFormat = 0;
    EXPECT_THROW((void)vision.perform({bgra}, true, true), InferenceError);
    EXPECT_EQ(vision.perform(image, true, false).humans.size(), 1u);  // the model went back after the failure
}

}  // namespace
}  // namespace zt
