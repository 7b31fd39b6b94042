// The engine over real parts for tests: the catalog in the keyring of the test's
// private D-Bus session, the recording manager over real index files, the preview
// cache on disk; scene analysis and the device search are doubles; cameras,
// diagnostics and recording run on manual clocks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "ZTEngine/archive/ManagerTestSupport.hpp"
#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTMedia/FrameTarget.hpp"
#include "ZTMedia/VideoRenderer.hpp"
#include "support/CoroutineLoop.hpp"
#include "support/engine/FakeCameraAnalysis.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.

namespace zt::test {

using namespace std::chrono_literals;
using P = DiagnosticProblem;

inline constexpr const char* engineTestService = "app.zentaro.test.camera";

// A closed port: cameras pointed here keep retrying on their manual clock.
inline StoredCamera unreachable(const std::string& path, std::optional<std::string> sub = std::nullopt) {
    return StoredCamera{"rtsp://127.0.0.1:9/" + path, std::move(sub), std::nullopt, std::nullopt};
}

inline P problemOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DiagnosticProblemError& e) {
        return e.problem();
    }
    ADD_FAILURE() << "no DiagnosticProblemError";
    return P::unexpected;
}

inline bool isCancellation(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

// Every status a display was told, in order (written on the main queue).
struct StatusLog {
    std::shared_ptr<std::vector<PreviewStatus>> seen = std::make_shared<std::vector<PreviewStatus>>();
    CameraDisplaying::StatusUpdate update() const {
        return [seen = seen](PreviewStatus s) { seen->push_back(s); };
    }
};

class EngineTest : public ::testing::Test {
  public:
    ManagerHarness recording;
    ThreadPool live{2};
    std::shared_ptr<ManualClock> cameraClock = ManualClock::create();
    std::shared_ptr<CameraCatalog> catalog =
        CameraCatalog::create(engineTestService, recording.pool.executor());
    std::shared_ptr<CameraPreviewCache> previews = CameraPreviewCache::create(
        recording.folder.path() / "Previews", recording.pool.makeQueue("previews"));
    std::shared_ptr<FakeCameraAnalysis> analysis = std::make_shared<FakeCameraAnalysis>();
    LocalEngineClient::DeviceSearch findDevices;
    bool wireAnalysis = true;
    // When set, the engine's analysis instead of the fake.
    CameraAnalysisFactory analysisFactory;
    std::shared_ptr<LocalEngineClient> engine;

    template <class F>
    std::invoke_result_t<F&> onMain(F fn) {
        return recording.onMain(std::move(fn));
    }
    template <class T>
    T await(asio::awaitable<T> a) {
        return recording.await(std::move(a));
    }
    void SetUp() override { makeEngine(); }
    void TearDown() override {
        if (!engine) return;
        // Stops every camera too, before the pools go. Its bounds run on the cameras' manual
        // clock, so the clock moves on while it waits: a session that never closes ends at its
        // limit as it would in the application, never hanging the test.
        auto done = asio::co_spawn(recording.main.queue().executor(), engine->shutdown(), asio::use_future);
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            cameraClock->advance(std::chrono::milliseconds(100));
        done.get();
        onMain([&] { engine.reset(); });
    }

    void makeEngine() {
        LocalEngineClient::Environment env{
            recording.main.queue(),
            ManagedCamera::Environment{recording.main.queue(), live.executor(), cameraClock},
            {},
            {},
            [this](std::function<void()> onDenied) { return findDevices(std::move(onDenied)); }};
        env.diagnostics.executor = recording.pool.executor();
        env.diagnostics.clientExecutor = live.executor();
        env.diagnostics.clock = ManualClock::create();
        if (analysisFactory) {
            env.makeAnalysis = analysisFactory;
        } else if (wireAnalysis) {
            env.makeAnalysis = [this](std::shared_ptr<RecordingManager>) -> std::shared_ptr<CameraAnalyzing> {
                return analysis;
            };
        }
        engine = onMain([&] {
            return LocalEngineClient::create(std::nullopt, catalog, recording.manager, previews, env);
        });
    }

    // A running coroutine the test can wait for or cancel.
    template <class T>
    std::pair<Task, std::shared_ptr<std::optional<T>>> spawn(std::function<asio::awaitable<T>()> body) {
        auto out = std::make_shared<std::optional<T>>();
        Task task = Task::spawn(recording.main.queue(),
                                [body, out]() -> asio::awaitable<void> { out->emplace(co_await body()); });
        return {task, out};
    }

    CameraSnapshot seed(const std::string& name, const StoredCamera& stored, std::optional<UUID> id = {}) {
        CameraSnapshot snapshot{id.value_or(UUID::random()), name};
        catalog->addNow(snapshot, stored);
        return snapshot;
    }
    std::vector<CameraSnapshot> list() { return await(engine->cameras()); }
    CameraSnapshot add(const CameraCandidate& candidate, const std::string& name = "Porch",
                       std::vector<DiagnosticUpdate>* progress = nullptr) {
        auto updates = std::make_shared<std::vector<DiagnosticUpdate>>();
        auto mutex = std::make_shared<std::mutex>();
        auto snapshot =
            await(engine->addCamera(candidate, name, "", "", [updates, mutex](const DiagnosticUpdate& u) {
                std::lock_guard lock(*mutex);
                updates->push_back(u);
            }));
        if (progress) *progress = *updates;
        return snapshot;
    }
    DisplaySinkHandle display() {
        return DisplaySinkHandle::make(DisplayTarget{DecodingVideoRenderer::create(FrameTarget::create())},
                                       live.executor());
    }
    std::shared_ptr<ManagedCamera> streamOf(const UUID& id) {
        return onMain([&] { return engine->stream(id); });
    }
};

// Drives a stand-alone fixture from a plain TEST that must prepare things first.
struct ManualEngine : EngineTest {
    void TestBody() override {}
};

}  // namespace zt::test
