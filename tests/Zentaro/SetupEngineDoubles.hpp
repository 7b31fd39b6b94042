// Engine doubles for the camera-setup views: a CameraManaging whose discovery and
// add attempts the test scripts step by step, an AnalysisControlling that records
// what is saved, and a notification authorizer the test answers by hand.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZTEngine/DiagnosticProblem.hpp"
#include "ZTEngine/EngineClient.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "Zentaro/NotificationAuthorizer.hpp"

namespace zt::test {

// Each addCamera call records its arguments and then waits on one shared outcome stream, so the
// test can look at the pending state before finish() lets the attempt go on. Discoveries work the
// other way round: each call opens a stream of its own, and the test feeds it through the kept
// continuation.
class ScriptedCameraManaging final : public CameraManaging {
  public:
    struct Call {
        CameraCandidate candidate;
        std::string name;
        std::string username;
        std::string password;
    };
    // One add attempt's course: progress (sent from another thread, as the engine
    // does), then a snapshot, a problem or another error.
    struct Outcome {
        std::vector<DiagnosticUpdate> updates;
        // Must be set when neither problem nor otherError is, since addCamera then dereferences it
        // without a check.
        std::optional<CameraSnapshot> snapshot;
        std::optional<DiagnosticProblem> problem;
        bool otherError = false;
        bool keepProgress = false;  // the callback outlives the call

        static Outcome failing(DiagnosticProblem problem, std::vector<DiagnosticUpdate> updates = {},
                               bool keepProgress = false) {
            Outcome o;
            o.updates = std::move(updates);
            o.problem = problem;
            o.keepProgress = keepProgress;
            return o;
        }
        static Outcome succeeding(CameraSnapshot snapshot, std::vector<DiagnosticUpdate> updates = {}) {
            Outcome o;
            o.updates = std::move(updates);
            o.snapshot = std::move(snapshot);
            return o;
        }
        static Outcome otherFailure() {
            Outcome o;
            o.otherError = true;
            return o;
        }
    };

    // Keeps both ends of one stream: addCamera reads outcomes_, finish() writes through script_.
    ScriptedCameraManaging() {
        auto pair = AsyncStream<Outcome>::make();
        outcomes_ = std::move(pair.stream);
        script_ = pair.continuation;
    }

    void finish(Outcome outcome) { script_.yield(std::move(outcome)); }

    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        co_return std::vector<CameraSnapshot>{};
    }
    AsyncStream<DiscoveryUpdate> discoverCameras() override {
        auto pair = AsyncStream<DiscoveryUpdate>::make();
        // One continuation for each call, in call order, so a restarted discovery can be driven
        // apart from the earlier one.
        discoveries.push_back(pair.continuation);
        return std::move(pair.stream);
    }
    asio::awaitable<CameraSnapshot> addCamera(CameraCandidate candidate, std::string name,
                                              std::string username, std::string password,
                                              Progress progress) override {
        // Recorded before the first suspension, so the test sees the call while its outcome is
        // still open.
        calls.push_back({std::move(candidate), std::move(name), std::move(username), std::move(password)});
        ++running;
        // Lowers the count on return, on a throw and when a suspended coroutine is destroyed, so
        // running goes from 0 to 1 during an attempt and back to 0 however it ends.
        struct Done {
            int& n;
            ~Done() { --n; }
        } done{running};
        auto outcome = co_await outcomes_.next();
        // The stream ended without an outcome, so the attempt fails instead of reading an empty
        // optional.
        if (!outcome) throw DiagnosticProblemError(DiagnosticProblem::unexpected);
        std::thread sender([&] {
            for (const auto& update : outcome->updates) progress(update);
        });
        // The thread borrows outcome and progress by reference, so it must end before the
        // coroutine goes on. The join also puts each update ahead of the result.
        sender.join();
        // Copied before the throws below, so a failed attempt can leave its callback behind too
        // and the test can send late progress through it.
        if (outcome->keepProgress) kept = progress;
        // A problem wins over otherError, and either one wins over a snapshot.
        if (outcome->problem) throw DiagnosticProblemError(*outcome->problem);
        if (outcome->otherError) throw std::runtime_error("not a diagnostic problem");
        co_return *outcome->snapshot;
    }
    asio::awaitable<void> removeCamera(UUID) override { co_return; }
    asio::awaitable<void> restartCamera(CameraSnapshot, bool) override { co_return; }
    void trustNewCertificate() override { ++trusts; }

    std::vector<Call> calls;
    std::vector<AsyncStream<DiscoveryUpdate>::Continuation> discoveries;
    Progress kept;
    int trusts = 0;
    int running = 0;

  private:
    AsyncStream<Outcome> outcomes_;
    AsyncStream<Outcome>::Continuation script_;
};

// Keeps two views of the options: stored holds the current value for each camera and can be filled
// in advance by the test, while saved logs each setOptions call in order, repeats included.
class RecordingAnalysis final : public AnalysisControlling {
  public:
    SceneOptions options(const UUID& camera) override {
        for (const auto& [id, o] : stored)
            if (id == camera) return o;
        return SceneOptions::defaults();
    }
    asio::awaitable<void> setOptions(SceneOptions o, UUID camera) override {
        // Takes a copy, because o is moved into stored below.
        saved.push_back({camera, o});
        // The old entry has to go first: options() returns the first match, so a leftover would
        // hide the new value.
        std::erase_if(stored, [&](const auto& entry) { return entry.first == camera; });
        stored.emplace_back(camera, std::move(o));
        co_return;
    }
    CameraAnalysisStatus status(const UUID&) override {
        ++statusReads;
        return reported;
    }

    std::vector<std::pair<UUID, SceneOptions>> stored;
    std::vector<std::pair<UUID, SceneOptions>> saved;
    CameraAnalysisStatus reported = CameraAnalysisStatus::disabled;
    int statusReads = 0;
};

// Each request waits until the test calls answer(); asked goes up before the wait, so a pending
// request can already be counted.
class ManualAuthorizer final : public app::NotificationAuthorizer {
  public:
    ManualAuthorizer() {
        auto pair = AsyncStream<Answer>::make();
        answers_ = std::move(pair.stream);
        reply_ = pair.continuation;
    }
    asio::awaitable<Answer> requestAuthorization() override {
        ++asked;
        auto answer = co_await answers_.next();
        // The fallback applies when the stream ends without an answer.
        co_return answer.value_or(Answer{false, true});
    }
    void answer(Answer a) { reply_.yield(a); }

    int asked = 0;

  private:
    AsyncStream<Answer> answers_;
    AsyncStream<Answer>::Continuation reply_;
};

}  // namespace zt::test
