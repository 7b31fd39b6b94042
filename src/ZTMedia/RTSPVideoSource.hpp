// One camera stream address as an unbroken run of access units: a new RTSP
// client per attempt, back-off between retryable failures, trust on first use
// for RTSPS certificates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Backoff.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/QueueCheck.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/VideoCodec.hpp"
#include "ZTMedia/PictureOrder.hpp"
#include "ZTRTP/AccessUnit.hpp"
#include "ZTRTP/RTPVideoReceiver.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "ZTRTSP/RTSPURL.hpp"

namespace zt {

// Everything runs on the source's queue, which it shares with every client it
// makes: packets become access units there, synchronously, and both callbacks
// are called there, in the order things happen.
class RTSPVideoSource : public std::enable_shared_from_this<RTSPVideoSource> {
  public:
    using Duration = std::chrono::nanoseconds;
    using Failure = RTSPClient::Failure;

    struct Configuration {
        RTSPClient::Configuration rtsp;
        Backoff backoff{std::chrono::seconds(1), std::chrono::seconds(60), 0.2, 0};
        // Called once, with the digest the source adopts as its pin.
        std::function<void(const std::string&)> onFirstCertificate;
        // An attempt that delivered an access unit, or lasted at least this long,
        // retries at the base delay.
        Duration stableAfter = std::chrono::seconds(30);
    };

    struct State {
        enum class Kind { connecting, streaming, retrying, failed, stopped };
        Kind kind = Kind::stopped;
        std::int64_t attempt = 0;             // connecting
        VideoCodec codec = VideoCodec::h264;  // streaming
        Duration after{0};                    // retrying
        std::optional<Failure> reason;        // retrying, failed

        static State connecting(std::int64_t attempt) { return {Kind::connecting, attempt, {}, {}, {}}; }
        static State streaming(VideoCodec codec) { return {Kind::streaming, 0, codec, {}, {}}; }
        static State retrying(Duration after, Failure reason) {
            return {Kind::retrying, 0, {}, after, reason};
        }
        static State failed(Failure reason) { return {Kind::failed, 0, {}, {}, reason}; }
        static State stopped() { return {}; }

        bool operator==(const State&) const = default;
        std::string description() const;
    };

    // While the wait before a retry after an unreachable camera (refused, unreachable,
    // connect timeout, other network errors) is longer than this, its port is tried
    // with a plain TCP connection this often; the first that connects ends the wait.
    static constexpr Duration portProbeInterval = std::chrono::seconds(2);

    using AccessUnitHandler = std::function<void(const AccessUnit&)>;
    using StateHandler = std::function<void(const State&)>;

    // Back-off waits, attempt lengths and every client's timeouts run on clock.
    static std::shared_ptr<RTSPVideoSource> create(RTSPURL url, std::optional<Credentials> credentials,
                                                   Configuration configuration, SerialQueue queue,
                                                   std::shared_ptr<Clock> clock = Clock::system());

    const SerialQueue& queue() const { return queue_; }
    const RTSPURL& url() const { return url_; }

    // Installs the callbacks and starts the run; does nothing while a run exists
    // (also one that ended with `failed` and was not stopped). Returns at once.
    void start(AccessUnitHandler onAccessUnit, StateHandler onState);
    // Ends the run: TEARDOWN when connected, then `stopped` once the TEARDOWN is written
    // and the connection closed (at most the request timeout for a camera that stopped
    // reading). Keeps the adopted pin.
    asio::awaitable<void> stop();

    // Read on the source's queue. None before the first successful SETUP.
    std::optional<RTPVideoReceiver::Statistics> statistics() const;
    const std::optional<std::string>& pinnedCertificate() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return pinnedCertificate_;
    }

  private:
    RTSPVideoSource(RTSPURL url, std::optional<Credentials> credentials, Configuration configuration,
                    SerialQueue queue, std::shared_ptr<Clock> clock);

    void startOnQueue(AccessUnitHandler onAccessUnit, StateHandler onState);
    asio::awaitable<void> stopOnQueue();
    asio::awaitable<void> run();
    asio::awaitable<Failure> runSession(std::shared_ptr<RTSPClient> client);
    asio::awaitable<void> waitBeforeRetry(Duration delay, const Failure& failure);
    // Whether a TCP connection to the camera's port succeeds before `until` on the clock.
    asio::awaitable<bool> portAnswers(BootClock::time_point until);
    void capturePeerCertificate(const RTSPClient& client);
    void deliver(AccessUnit unit);
    void report(const State& state);

    SerialQueue queue_;
    std::shared_ptr<Clock> clock_;
    RTSPURL url_;
    std::optional<Credentials> credentials_;
    Configuration config_;
    std::optional<Task> runner_;
    std::optional<std::string> pinnedCertificate_;
    // A camera that once offered Digest is never sent Basic on a later connection either.
    bool refusesBasic_ = false;
    std::shared_ptr<RTSPClient> client_;
    std::optional<RTPVideoReceiver> receiver_;
    AccessUnitHandler onAccessUnit_;
    StateHandler onState_;
    bool announced_ = false;
    // Per session: whether pictures come out of presentation order (logged once).
    ReorderDetector reorder_;
    RTPVideoReceiver::Emit emit_;
};

}  // namespace zt
