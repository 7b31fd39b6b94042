/*
 * Runs one camera's stream as a loop of sessions on a single serial queue. start() spawns run(),
 * which makes a client per attempt, awaits runSession() until the session fails, and then ends or
 * goes through waitBeforeRetry() into the next attempt. Packets pass from the client's RTP handler
 * into receiver_, whose finished units reach deliver() through emit_ and then the owner's
 * callback. What a session learns, the certificate pin and the refusal of Basic, stays in members
 * and goes into the next client. stop() cancels the loop, waits for it to end and clears the
 * callbacks last.
 */
#include "ZTMedia/RTSPVideoSource.hpp"

#include <algorithm>
#include <random>

#include "ZTFoundation/AsioWaiter.hpp"
#include "ZTFoundation/QueueCheck.hpp"

namespace zt {

namespace {

// Keeps the newest failure of one session; the run loop waits for it.
class FailureSlot : public std::enable_shared_from_this<FailureSlot> {
  public:
    void put(const RTSPClient::Failure& failure) {
        // A failure that arrives after close() is ignored, so it cannot replace the one the
        // session ended with.
        if (closed_) return;
        value_ = failure;
        wake();
    }
    void close() {
        closed_ = true;
        wake();
    }
    // The failure, or none when the slot was closed empty (cancellation included).
    asio::awaitable<std::optional<RTSPClient::Failure>> next() {
        auto self = shared_from_this();
        // No owning captures in the initiation: GCC 12 may destroy temporaries of a
        // co_await expression twice.
        auto initiation = [this](auto handler) {
            waiter_.emplace(std::move(handler));
            std::weak_ptr<FailureSlot> weak = weak_from_this();
            waiter_->onCancel([weak](asio::cancellation_type) {
                if (auto slot = weak.lock()) slot->close();
            });
            // The failure or the close may have come before anyone waited, for example when the
            // session terminates while play() is still finishing. Without this check that wait
            // would not end.
            if (value_ || closed_) wake();
        };
        auto result = co_await asio::async_initiate<decltype(useAwaitableTuple),
                                                    void(ErrorCode, std::optional<RTSPClient::Failure>)>(
            initiation, useAwaitableTuple);
        if (std::get<0>(result)) co_return std::nullopt;
        co_return std::get<1>(result);
    }

  private:
    void wake() {
        if (!waiter_) return;
        // The waiter is taken out before it is completed, so a second wake(), such as the close()
        // that follows a put(), finds none and cannot complete the same handler twice.
        auto waiter = std::move(*waiter_);
        waiter_.reset();
        waiter.complete(ErrorCode{}, value_);
    }
    std::optional<RTSPClient::Failure> value_;
    bool closed_ = false;
    std::optional<detail::Waiter<ErrorCode, std::optional<RTSPClient::Failure>>> waiter_;
};

double drawJitter() {
    // One engine per thread, seeded on first use, so drawing needs no lock.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    // Closed range: the largest double below 1 would leave 1 out.
    std::uniform_real_distribution<double> distribution(-1.0, std::nextafter(1.0, 2.0));
    return distribution(engine);
}

// Turns whatever a session step threw into a Failure. The client's own failures pass through
// unchanged; everything else becomes a network failure, which meansUnreachable() accepts, so a
// retry after it also probes the port.
RTSPClient::Failure mapError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RTSPClient::Failure& f) {
        return f;
    } catch (const std::exception& e) {
        return RTSPClient::Failure::network(e.what());
    } catch (...) {
        return RTSPClient::Failure::network("unknown error");
    }
}

bool isCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// Failures that leave no camera to talk to: nothing accepted the connection.
bool meansUnreachable(const RTSPClient::Failure& failure) {
    using Kind = RTSPClient::Failure::Kind;
    switch (failure.kind()) {
        case Kind::connectionRefused:
        case Kind::hostUnreachable:
        case Kind::connectTimeout:
        case Kind::network:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string RTSPVideoSource::State::description() const {
    switch (kind) {
        case Kind::connecting:
            return "connecting(attempt: " + std::to_string(attempt) + ")";
        case Kind::streaming:
            return std::string("streaming(codec: ") + (codec == VideoCodec::hevc ? "hevc" : "h264") + ")";
        case Kind::retrying:
            return "retrying(after: " + std::to_string(std::chrono::duration<double>(after).count()) +
                   " s, reason: " + (reason ? reason->description() : "") + ")";
        case Kind::failed:
            return "failed(" + (reason ? reason->description() : "") + ")";
        case Kind::stopped:
            return "stopped";
    }
    // Reached only when kind holds a value outside the enumerators.
    return "?";
}

std::shared_ptr<RTSPVideoSource> RTSPVideoSource::create(RTSPURL url, std::optional<Credentials> credentials,
                                                         Configuration configuration, SerialQueue queue,
                                                         std::shared_ptr<Clock> clock) {
    // The constructor is private, which rules out std::make_shared. A null clock is replaced by
    // the system clock.
    return std::shared_ptr<RTSPVideoSource>(new RTSPVideoSource(std::move(url), std::move(credentials),
                                                                std::move(configuration), std::move(queue),
                                                                clock ? std::move(clock) : Clock::system()));
}

RTSPVideoSource::RTSPVideoSource(RTSPURL url, std::optional<Credentials> credentials,
                                 Configuration configuration, SerialQueue queue, std::shared_ptr<Clock> clock)
    : queue_(std::move(queue)),
      clock_(std::move(clock)),
      url_(std::move(url)),
      credentials_(std::move(credentials)),
      config_(std::move(configuration)),
      pinnedCertificate_(config_.rtsp.pinnedCertificateSHA256) {
    // Captures a plain this: emit_ is a member, and an owning capture would keep the source alive
    // for good. The RTP handler in runSession() holds a locked pointer while it uses emit_.
    emit_ = [this](AccessUnit unit) { deliver(std::move(unit)); };
}

std::optional<RTPVideoReceiver::Statistics> RTSPVideoSource::statistics() const {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (!receiver_) return std::nullopt;
    return receiver_->statistics();
}

void RTSPVideoSource::start(AccessUnitHandler onAccessUnit, StateHandler onState) {
    // The owning capture keeps the source alive until the queue gets to this call.
    queue_.dispatch([self = shared_from_this(), a = std::move(onAccessUnit),
                     s = std::move(onState)]() mutable { self->startOnQueue(std::move(a), std::move(s)); });
}

void RTSPVideoSource::startOnQueue(AccessUnitHandler onAccessUnit, StateHandler onState) {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (runner_) return;
    onAccessUnit_ = std::move(onAccessUnit);
    onState_ = std::move(onState);
    auto self = shared_from_this();
    runner_ = Task::spawn(queue_, [self]() -> asio::awaitable<void> { co_await self->run(); });
}

asio::awaitable<void> RTSPVideoSource::stop() {
    // Keeps the source alive across the wait, even if the caller lets go of it meanwhile.
    auto self = shared_from_this();
    co_await queue_.run(self->stopOnQueue());
}

asio::awaitable<void> RTSPVideoSource::stopOnQueue() {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (!runner_) co_return;
    // runner_ itself stays set through both waits below, so a start() that comes in during the
    // stop finds a run and does nothing.
    Task runner = *runner_;
    runner.cancel();
    // The session ends on the camera too: stop returns once its TEARDOWN is out, so an
    // owner that quits right after leaves no session behind for the camera to time out.
    const auto client = client_;
    // run() resets client_ on its way out, so the local copy is what keeps the client available
    // for closed() after the join.
    if (client) client->teardown();
    co_await runner.join();
    if (client) co_await client->closed();
    runner_.reset();
    // Must come before the handlers are cleared, because report() is silent without onState_.
    // Clearing them then releases whatever they captured.
    report(State::stopped());
    onAccessUnit_ = nullptr;
    onState_ = nullptr;
}

void RTSPVideoSource::report(const State& state) {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (onState_) onState_(state);
}

void RTSPVideoSource::deliver(AccessUnit unit) {
    ZT_DCHECK_ON_QUEUE(queue_);
    // Streaming is reported at the first unit of a session, not when play() succeeds, so the owner
    // sees the state with the actual codec just before the first picture.
    if (!announced_) {
        announced_ = true;
        report(State::streaming(unit.codec));
    }
    // Read before observe() changes it: only a step from 0 to a positive depth is logged, so a
    // later rise from 1 to 2 stays quiet.
    const std::int32_t known = reorder_.depth();
    unit.reorderDepth = reorder_.observe(unit);
    if (known == 0 && unit.reorderDepth > 0) {
        ZTLog::logger("rtsp").info(
            "stream sends pictures out of presentation order (B-frames, reorder depth {}); "
            "decoding and recording in decode order",
            unit.reorderDepth);
    }
    if (onAccessUnit_) onAccessUnit_(unit);
}

// Adopts a digest only while there is no pin, so a configured pin is not replaced and the callback
// runs at most once. It is called after DESCRIBE and again after the session, so a certificate
// seen in a session whose DESCRIBE failed is still captured.
void RTSPVideoSource::capturePeerCertificate(const RTSPClient& client) {
    if (pinnedCertificate_) return;
    if (const auto& digest = client.peerCertificateSHA256()) {
        pinnedCertificate_ = *digest;
        if (config_.onFirstCertificate) config_.onFirstCertificate(*digest);
    }
}

asio::awaitable<void> RTSPVideoSource::run() {
    ZT_DCHECK_ON_QUEUE(queue_);
    Backoff backoff = config_.backoff;
    auto cancellation = co_await asio::this_coro::cancellation_state;
    // Cancellation is read explicitly at the points where the loop may end.
    co_await asio::this_coro::throw_if_cancelled(false);
    if (isCancelled(cancellation)) co_return;
    std::int64_t attempt = 1;
    report(State::connecting(attempt));
    for (;;) {
        RTSPClient::Configuration rtsp = config_.rtsp;
        // The client gets its own copy of the configuration, with what earlier sessions learned
        // written over it; config_ stays as the owner gave it.
        rtsp.pinnedCertificateSHA256 = pinnedCertificate_;
        rtsp.refusesBasic = rtsp.refusesBasic || refusesBasic_;
        client_ = RTSPClient::create(url_, credentials_, rtsp, queue_, clock_);
        auto started = clock_->now();
        auto client = client_;
        // Cleared here as well as in runSession(), because a session that fails before SETUP does
        // not get that far and would count the previous session's pictures as its own, resetting
        // the back-off.
        announced_ = false;
        Failure failure = co_await runSession(client);
        capturePeerCertificate(*client);
        // Once true, this stays true for the life of the source, across stop() and start() too.
        refusesBasic_ = refusesBasic_ || client->digestOffered();
        client->teardown();
        client_.reset();
        // Comes before the failure is looked at: a cancelled session also yields a Failure, and it
        // must not be reported as failed or retrying. stopOnQueue() reports the end itself.
        if (isCancelled(cancellation)) co_return;
        // A session that delivered pictures was a working one, however short: a camera
        // that drops every session after a few seconds is retried at the base delay,
        // not after a minute. Only sessions without pictures advance the back-off.
        if (announced_ || clock_->now() - started >= config_.stableAfter) backoff.attempt = 0;
        if (!failure.isRetryable()) {
            report(State::failed(failure));
            co_return;
        }
        auto delay = backoff.nextDelay(drawJitter());
        report(State::retrying(delay, failure));
        // May return before the delay is over, because the port answered or because of
        // cancellation. Only cancellation ends the loop.
        co_await waitBeforeRetry(delay, failure);
        if (isCancelled(cancellation)) co_return;
        attempt += 1;
        report(State::connecting(attempt));
    }
}

asio::awaitable<void> RTSPVideoSource::waitBeforeRetry(Duration delay, const Failure& failure) {
    const auto start = clock_->now();
    const auto deadline = start + delay;
    // A camera that answered and refused waits the whole delay. One that could not be
    // reached at all is watched instead: after an outage the back-off has grown long,
    // and every second of it once the camera listens again is lost footage.
    if (meansUnreachable(failure)) {
        // With an interval of 2 seconds and a delay of 7, probes start at 2, 4 and 6 seconds. A
        // delay of 2 seconds or less gets no probe and falls through to the plain wait below.
        for (auto probe = start + portProbeInterval; probe < deadline; probe += portProbeInterval) {
            try {
                co_await clock_->sleepUntil(probe);
            } catch (const boost::system::system_error&) {
                co_return;  // cancelled
            }
            if (isCancelled(co_await asio::this_coro::cancellation_state)) co_return;
            // A probe lasts until the next one is due, so the schedule never drifts.
            if (co_await portAnswers(std::min(probe + portProbeInterval, deadline))) {
                ZTLog::logger("rtsp").info(
                    "{} accepts connections again; reconnecting before the back-off ends", priv(url_.host));
                co_return;
            }
            // portAnswers() returns false for a cancellation as well as for a silent port, so the
            // state is read again to tell them apart.
            if (isCancelled(co_await asio::this_coro::cancellation_state)) co_return;
        }
    }
    try {
        // The deadline was fixed on entry, so time spent on probes is not added to the delay.
        co_await clock_->sleepUntil(deadline);
    } catch (const boost::system::system_error&) {
        // Cancellation ends the wait at once.
    }
}

// Connects and closes again at once, since the socket is destroyed when the inner coroutine
// returns; no RTSP is spoken. Name resolution and connecting share the one time limit, and a
// failure of either counts as no answer.
asio::awaitable<bool> RTSPVideoSource::portAnswers(BootClock::time_point until) {
    const auto executor = co_await asio::this_coro::executor;
    // A coroutine lambda reads its captures from the closure object, so connect is a named local
    // that outlives the co_await below.
    auto connect = [executor, host = url_.host, port = url_.port]() -> asio::awaitable<bool> {
        asio::ip::tcp::resolver resolver(executor);
        auto resolve = resolver.async_resolve(host, std::to_string(port),
                                              asio::ip::tcp::resolver::numeric_service, useAwaitableTuple);
        auto [resolveError, endpoints] = co_await std::move(resolve);
        if (resolveError) co_return false;
        asio::ip::tcp::socket socket(executor);
        auto connecting = asio::async_connect(socket, endpoints, useAwaitableTuple);
        auto [connectError, endpoint] = co_await std::move(connecting);
        co_return !connectError;
    };
    try {
        auto limited = withTimeout(connect(), until - clock_->now(), clock_);
        co_return co_await std::move(limited);
    } catch (const boost::system::system_error&) {
        co_return false;  // no answer before the next probe, or cancelled
    }
}

// Returns only when the session is over, with the reason: an exception from one of the request
// steps, or the failure handed to onTermination once play() has succeeded. It does not tear the
// client down; run() does that.
asio::awaitable<RTSPVideoSource::Failure> RTSPVideoSource::runSession(std::shared_ptr<RTSPClient> client) {
    auto slot = std::make_shared<FailureSlot>();
    std::exception_ptr error;
    try {
        auto described = co_await client->describe();
        capturePeerCertificate(*client);
        VideoTrack track = described.videoTrack();
        co_await client->setup(track);
        // Must be ready before play(), as packets are dropped while receiver_ is empty. Nothing
        // clears it when the session ends, so statistics() still shows the last session until the
        // next SETUP succeeds.
        receiver_.emplace(track.rtpFormat());
        announced_ = false;
        reorder_ = ReorderDetector();
        std::weak_ptr<RTSPVideoSource> weak = weak_from_this();
        RTSPClient::RTPHandler onRTP = [weak](ByteView packet) {
            // Runs on the source's queue, inside the client's read: no hop.
            auto self = weak.lock();
            // The weak pointer keeps the handler from holding the source alive; a packet that
            // comes after the source is gone is dropped.
            if (self && self->receiver_) self->receiver_->receive(packet, self->emit_);
        };
        // Owns the slot, so a late call remains valid after runSession() has returned. close()
        // keeps the value that put() stored and shuts out later failures.
        RTSPClient::TerminationHandler onTermination = [slot](const Failure& failure) {
            slot->put(failure);
            slot->close();
        };
        co_await client->play(std::move(onRTP), std::move(onTermination));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return mapError(error);
    auto failure = co_await slot->next();
    // An empty result means the slot was closed without a failure, as cancellation does.
    co_return failure.value_or(Failure::cancelled());
}

}  // namespace zt
