/*
 * Runs a camera's two streams from the main queue and turns the main source's states and
 * packet-loss samples into one status. Displays, the analyser and relay feeds are recorded as
 * holders of the substream; each change of holders either starts it or schedules a delayed
 * release. subStart_, subBusy_ and releaseGeneration_ together decide whether it may start, is
 * stopping or has an outdated release pending. A holder must be recorded before startSubstream is
 * called, because a release that is already stopping the stream looks for holders afterwards and
 * restarts it.
 */
#include "ZTEngine/live/ManagedCamera.hpp"

#include <mutex>
#include <utility>

#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTEngine/live/DeliveryPolicy.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {

namespace {

using namespace std::chrono_literals;

ZTLog::Logger& cameraLog() {
    static ZTLog::Logger logger = ZTLog::logger("camera");
    return logger;
}

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Runs its body at most once, whichever of several threads gets there first.
class Once {
  public:
    explicit Once(std::function<void()> body) : body_(std::move(body)) {}
    void run() {
        {
            std::lock_guard lock(mutex_);
            if (ran_) return;
            ran_ = true;
        }
        // The body runs outside the lock, so it may call run again without deadlocking. A second
        // caller can return before the body has finished.
        body_();
    }

  private:
    std::mutex mutex_;
    bool ran_ = false;
    std::function<void()> body_;
};

// A feed's running frame number: +1 a frame, +2 across a discontinuity.
class RelaySequence {
  public:
    std::uint64_t next(bool discontinuity) {
        std::lock_guard lock(mutex_);
        // Two plain frames get 1 and 2, and a frame after a discontinuity gets 4; the skipped 3
        // shows the reader that pictures are missing.
        counter_ += discontinuity ? 2 : 1;
        return counter_;
    }

  private:
    std::mutex mutex_;
    std::uint64_t counter_ = 0;
};

RelayFrame relayFrame(const BusFrame& frame, std::uint64_t sequence) {
    const auto& unit = frame.unit;
    return RelayFrame{unit.codec, unit.data,       unit.ptsTicks,     unit.clockRate, unit.formatGeneration,
                      sequence,   unit.isKeyframe, unit.parameterSets};
}

}  // namespace

std::string_view describe(PreviewStatus status) {
    switch (status) {
        case PreviewStatus::connecting:
            return "connecting";
        case PreviewStatus::reconnecting:
            return "reconnecting";
        case PreviewStatus::live:
            return "live";
        case PreviewStatus::liveWithPacketLoss:
            return "liveWithPacketLoss";
        case PreviewStatus::credentialsRequired:
            return "credentialsRequired";
        case PreviewStatus::localNetworkDenied:
            return "localNetworkDenied";
        case PreviewStatus::secureConnectionFailed:
            return "secureConnectionFailed";
        case PreviewStatus::unsupportedVideo:
            return "unsupportedVideo";
        case PreviewStatus::connectionFailed:
            return "connectionFailed";
        case PreviewStatus::certificateChanged:
            return "certificateChanged";
    }
    return "unknown";
}

RTSPVideoSource::Configuration ManagedCamera::sourceConfiguration(
    const RTSPURL& url, const std::optional<std::string>& pinSuite) {
    RTSPVideoSource::Configuration configuration;
    configuration.rtsp.userAgent = "Zentaro/0.1";
    configuration.rtsp.connectTimeout = 5s;
    configuration.rtsp.requestTimeout = 8s;
    configuration.rtsp.dataTimeout = 10s;
    configuration.backoff = Backoff{1s, 60s, 0.2, 0};
    configuration.stableAfter = 30s;
    if (url.isSecure) {
        const CertificatePins pins{pinSuite};
        configuration.rtsp.pinnedCertificateSHA256 = pins.pin(url);
        // The pins and the address are captured by value because the callback outlives this
        // function.
        configuration.onFirstCertificate = [pins, url](const std::string& digest) {
            pins.store(digest, url);
        };
    }
    return configuration;
}

std::shared_ptr<ManagedCamera> ManagedCamera::create(const StoredCamera& stored,
                                                     std::optional<std::string> pinSuite,
                                                     Duration subReleaseDelay, Environment environment) {
    auto mainURL = RTSPURL::parse(stored.main);
    if (!mainURL) return nullptr;
    std::optional<Credentials> credentials;
    // A missing password becomes an empty one, while a password without a username is ignored.
    if (stored.username) credentials = Credentials{*stored.username, stored.password.value_or("")};

    auto camera = std::shared_ptr<ManagedCamera>(new ManagedCamera(subReleaseDelay, std::move(environment)));
    // The environment parameter has been moved into the camera, so the streams must take their
    // clock and executor from the camera's copy.
    const auto& env = camera->env_;
    auto makeStream = [&](const RTSPURL& url) {
        return CameraStream::create(url, credentials, sourceConfiguration(url, pinSuite),
                                    PacketBus::create(PacketBus::defaultGOPCacheLimit, env.clock), env.live,
                                    env.clock);
    };
    camera->main_ = makeStream(*mainURL);
    // A substream address that does not parse leaves sub_ null, and the camera still works on its
    // main stream alone.
    if (stored.sub && *stored.sub != stored.main) {
        if (auto subURL = RTSPURL::parse(*stored.sub)) camera->sub_ = makeStream(*subURL);
    }
    return camera;
}

void ManagedCamera::start() {
    if (mainStart_) return;
    // The task owns the clock but only a weak reference to the camera, locked after the sleep and
    // let go at the end of each round, so the loop does not keep a discarded camera alive while it
    // waits.
    lossTask_ =
        Task::spawn(env_.main, [weak = weak_from_this(), clock = env_.clock]() -> asio::awaitable<void> {
            for (;;) {
                if (co_await isCancelled()) co_return;
                co_await clock->sleepFor(lossSampleInterval);
                auto self = weak.lock();
                if (!self) co_return;
                co_await self->sampleLoss();
                if (co_await isCancelled()) co_return;
                if (self->refreshSnapshots) co_await self->refreshSnapshots();
            }
        });
    mainStart_ = Task::spawn(env_.main, [stream = main_, weak = weak_from_this()]() -> asio::awaitable<void> {
        // The handler holds the camera weakly, since the camera owns the stream that is given the
        // handler.
        CameraStream::StateHandler onState = [weak](const State& state) {
            if (auto self = weak.lock()) self->handleSourceState(state);
        };
        co_await stream->start(std::move(onState));
    });
}

// Reads the gap count on the stream's own queue, where its source runs. A missing stream or
// missing statistics count as 0.
asio::awaitable<std::int64_t> ManagedCamera::lossCounter(const std::shared_ptr<CameraStream>& stream) {
    if (!stream) co_return 0;
    auto read = [source = stream->source()]() -> asio::awaitable<std::int64_t> {
        auto statistics = source->statistics();
        co_return statistics ? statistics->sequenceGaps : 0;
    };
    co_return co_await stream->queue().run(std::move(read));
}

asio::awaitable<void> ManagedCamera::sampleLoss() {
    auto self = shared_from_this();
    const auto mainCounter = co_await lossCounter(main_);
    const auto subCounter = co_await lossCounter(sub_);
    if (co_await isCancelled()) co_return;
    // The status is checked only after both reads, because it can change while they are awaited.
    // Outside the two live states a sample is dropped, so it cannot overwrite a connecting or
    // failure status.
    if (status_ != PreviewStatus::live && status_ != PreviewStatus::liveWithPacketLoss) co_return;
    const auto now = env_.clock->date();
    const bool mainLossy = mainLoss_.observe(mainCounter, now);
    const bool subLossy = subLoss_.observe(subCounter, now);
    setStatus(mainLossy || subLossy ? PreviewStatus::liveWithPacketLoss : PreviewStatus::live);
}

void ManagedCamera::setStatus(PreviewStatus status) {
    if (status == status_) return;
    cameraLog().info("camera {} is {}", priv(main_->source()->url().host), describe(status));
    // Stored before the callback, so a listener that reads status() sees the new value.
    status_ = status;
    if (statusChanged) statusChanged(status);
}

std::optional<PreviewStatus> ManagedCamera::statusFor(const State& state) {
    using Kind = RTSPClient::Failure::Kind;
    switch (state.kind) {
        case State::Kind::connecting:
            // Attempt 1 is reported as connecting, attempt 2 and later as reconnecting.
            return state.attempt == 1 ? PreviewStatus::connecting : PreviewStatus::reconnecting;
        case State::Kind::streaming:
            return PreviewStatus::live;
        case State::Kind::retrying:
            return PreviewStatus::reconnecting;
        case State::Kind::stopped:
            // No status of its own: the last one stays in place after a stop.
            return std::nullopt;
        case State::Kind::failed:
            break;
    }
    // A failure without a reason is treated as cancelled, which falls through to connectionFailed.
    switch (state.reason ? state.reason->kind() : Kind::cancelled) {
        case Kind::tls:
            return PreviewStatus::secureConnectionFailed;
        case Kind::certificateMismatch:
            return PreviewStatus::certificateChanged;
        case Kind::unsupportedCodec:
        case Kind::unsupportedTransport:
        case Kind::noVideoTrack:
            return PreviewStatus::unsupportedVideo;
        case Kind::credentialsRequired:
        case Kind::authenticationRejected:
        case Kind::unsupportedAuthentication:
            return PreviewStatus::credentialsRequired;
        case Kind::localNetworkDenied:
            return PreviewStatus::localNetworkDenied;
        default:
            return PreviewStatus::connectionFailed;
    }
}

void ManagedCamera::handleSourceState(const State& state) {
    // The state is copied into the posted work because the caller's reference may be gone by the
    // time the main queue runs it.
    env_.main.post([weak = weak_from_this(), state] {
        if (auto self = weak.lock()) self->applySourceState(state);
    });
}

void ManagedCamera::applySourceState(const State& state) {
    // Each connection attempt starts the main stream's loss observation afresh, so gaps from an
    // earlier session do not mark the new one as lossy.
    if (state.kind == State::Kind::connecting) mainLoss_.reset();
    if (auto status = statusFor(state)) setStatus(*status);
}

asio::awaitable<void> ManagedCamera::stop() {
    auto self = shared_from_this();
    lossTask_.cancel();
    lossTask_ = {};
    cancelRelease();
    // All holds are cleared before the first wait. A release that is halfway through stopping the
    // substream then finds no holder and does not restart it.
    analysisHeld_ = false;
    relayHolds_ = 0;
    subDisplays_.clear();
    for (auto& [id, display] : displays_) display.router->detach();
    displays_.clear();
    // Waiting for the start to finish keeps the stop below from overtaking it.
    if (mainStart_) co_await mainStart_.join();
    co_await stopSubstream();
    co_await main_->stop();
}

void ManagedCamera::attachDisplay(const DisplaySinkHandle& display, StreamQuality quality) {
    // Attaching an id again replaces its entry, which is also how a display changes quality.
    displays_.insert_or_assign(display.id, display);
    if (quality.wantsSubstream(sub_ != nullptr)) {
        subDisplays_.insert(display.id);
        startSubstream();
        // The main bus is the fallback, so the display can show the main picture until the
        // substream delivers a keyframe. This branch relies on wantsSubstream being false when
        // there is no substream.
        display.router->route(main_->bus(), sub_->bus());
    } else {
        subDisplays_.erase(display.id);
        releaseSubstreamIfUnused();
        display.router->route(main_->bus(), main_->bus());
    }
}

void ManagedCamera::detachDisplay(const UUID& id) {
    auto it = displays_.find(id);
    if (it == displays_.end()) return;
    // The router is copied out first because erasing the entry destroys the handle that holds it.
    auto router = it->second.router;
    displays_.erase(it);
    subDisplays_.erase(id);
    router->detach();
    releaseSubstreamIfUnused();
}

bool ManagedCamera::isSubstreamHeld() const {
    return !subDisplays_.empty() || analysisHeld_ || relayHolds_ > 0;
}

void ManagedCamera::cancelRelease() {
    subRelease_.cancel();
    subRelease_ = {};
    // Cancelling alone may come too late for a task whose sleep has already ended; the new
    // generation makes that task give up when it resumes.
    ++releaseGeneration_;
}

void ManagedCamera::startSubstream() {
    cancelRelease();
    // While a stop is under way nothing is started here; the release task checks for holders once
    // its stop is done.
    if (!sub_ || subBusy_ || subStart_) return;
    subStart_ = Task::spawn(env_.main, [stream = sub_]() -> asio::awaitable<void> {
        CameraStream::StateHandler ignore = [](const State&) {};
        co_await stream->start(std::move(ignore));
    });
}

void ManagedCamera::releaseSubstreamIfUnused() {
    cancelRelease();
    if (!subStart_ || isSubstreamHeld()) return;
    // Read after cancelRelease has raised it. If the task captures 5 and a new holder raises the
    // generation to 6, the task wakes, sees the difference and leaves the stream running.
    const auto generation = releaseGeneration_;
    subRelease_ = Task::spawn(env_.main,
                              [weak = weak_from_this(), clock = env_.clock, delay = subReleaseDelay_,
                               generation]() -> asio::awaitable<void> {
                                  co_await clock->sleepFor(delay);
                                  auto self = weak.lock();
                                  if (!self || self->releaseGeneration_ != generation) co_return;
                                  // From here this is a stop under way, no longer a pending release: a holder
                                  // arriving now must not cancel it half-way (that would leave subBusy set).
                                  self->subRelease_ = {};
                                  if (self->isSubstreamHeld() || !self->subStart_) co_return;
                                  co_await self->stopSubstream();
                                  // Picks up a holder that arrived during the stop, when
                                  // startSubstream had to return early.
                                  if (self->isSubstreamHeld()) self->startSubstream();
                              });
}

asio::awaitable<void> ManagedCamera::stopSubstream() {
    if (!sub_) co_return;
    auto self = shared_from_this();
    // Another caller is already stopping the stream, so this one polls until that is done and does
    // not stop it twice.
    if (subBusy_) {
        while (subBusy_) co_await env_.clock->sleepFor(stopPollInterval);
        co_return;
    }
    // Set before the first wait, so no start or relay feed can slip in while the stream is
    // closing.
    subBusy_ = true;
    // Emptying subStart_ marks the substream as not started and leaves the old task here to be
    // joined before the stop.
    auto started = std::exchange(subStart_, Task{});
    cancelRelease();
    if (started) co_await started.join();
    co_await sub_->stop();
    subBusy_ = false;
}

bool ManagedCamera::holdSubstreamForAnalysis() {
    if (!sub_) return false;
    // A flag, not a count: several holds are undone by a single release.
    analysisHeld_ = true;
    startSubstream();
    return true;
}

void ManagedCamera::releaseAnalysisHold() {
    // Without a hold this returns early, so a stray call does not restart a release delay that is
    // already running.
    if (!analysisHeld_) return;
    analysisHeld_ = false;
    releaseSubstreamIfUnused();
}

void ManagedCamera::releaseRelayHold() {
    // stop sets the count to 0 while feeds may still be open; their later releases must not take
    // it below zero.
    if (relayHolds_ > 0) --relayHolds_;
    releaseSubstreamIfUnused();
}

std::shared_ptr<RelayFeed> ManagedCamera::relayFeed() {
    if (!subStart_ || subBusy_ || !sub_) return nullptr;
    // The hold is counted before the pending release is cancelled, so the substream stays open for
    // this feed from here on.
    ++relayHolds_;
    cancelRelease();

    auto made = RelayFeed::makeFrames();
    auto continuation = made.continuation;
    SerialQueue relayQueue(CameraStream::consumerExecutor(env_.live), "app.zentaro.relay.frames");
    // Shared because the sequence contains a mutex and cannot be copied into the handler.
    auto sequence = std::make_shared<RelaySequence>();
    auto subscription = sub_->bus()->subscribe(
        DeliveryPolicy::live, relayQueue, true, [continuation, sequence](BusFrame frame) {
            const auto number = sequence->next(frame.discontinuity.has_value());
            continuation.yield(relayFrame(frame, number));
        });
    // Both the stream's termination and the closing of the feed lead here, on whatever thread they
    // happen. Once makes them give back a single hold: with two feeds open, closing one takes
    // relayHolds_ from 2 to 1, not to 0. The count itself changes on the main queue.
    auto once = std::make_shared<Once>([weak = weak_from_this(), main = env_.main] {
        main.post([weak] {
            if (auto self = weak.lock()) self->releaseRelayHold();
        });
    });
    // The subscription's handler holds the continuation, so a strong reference back from the
    // termination callback could keep both alive forever.
    continuation.onTermination([weakSubscription = std::weak_ptr<BusSubscription>(subscription), once] {
        if (auto s = weakSubscription.lock()) s->cancel();
        once->run();
    });
    return RelayFeed::create(std::move(made.stream), [subscription, continuation, once] {
        subscription->cancel();
        continuation.finish();
        once->run();
    });
}

}  // namespace zt
