// RTSP 1.0 client for one camera stream over one TCP (or TLS) connection, with
// RTP carried interleaved on it.
#pragma once

#include <openssl/x509.h>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/AsioWaiter.hpp"
#include "ZTFoundation/Authenticator.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/QueueCheck.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTRTSP/RTSPClientFailure.hpp"
#include "ZTRTSP/RTSPHeaders.hpp"
#include "ZTRTSP/RTSPMessage.hpp"
#include "ZTRTSP/RTSPStreamParser.hpp"
#include "ZTRTSP/RTSPURL.hpp"
#include "ZTRTSP/SessionDescription.hpp"
#include "ZTRTSP/SessionHeader.hpp"
#include "ZTRTSP/TransportHeader.hpp"
#include "ZTRTSP/VideoTrack.hpp"

namespace zt {

namespace detail {
class RTSPClientConnection;
}

// Runs on one serial queue: every operation, network callback and user callback
// (onRTP, onTermination) happens there. Operations called from elsewhere hop onto
// it. A client serves one connection; after it finishes every request fails with
// the failure that finished it.
class RTSPClient : public std::enable_shared_from_this<RTSPClient> {
  public:
    using Duration = std::chrono::nanoseconds;

    struct Configuration {
        std::string userAgent = "Zentaro/0.1";
        Duration connectTimeout = std::chrono::seconds(5);
        Duration requestTimeout = std::chrono::seconds(8);
        Duration dataTimeout = std::chrono::seconds(10);
        // Digest string (see certificateDigest) of the one TLS certificate accepted;
        // none accepts any certificate.
        std::optional<std::string> pinnedCertificateSHA256;
        // The camera offered Digest on an earlier connection: Basic is never sent.
        bool refusesBasic = false;

        bool operator==(const Configuration&) const = default;
    };

    struct Statistics {
        std::int64_t bytesReceived = 0;
        std::int64_t rtpPackets = 0;
        std::int64_t rtcpPackets = 0;
        std::int64_t skippedBytes = 0;

        bool operator==(const Statistics&) const = default;
    };

    using Failure = RTSPClientFailure;

    struct DescribeResult {
        SessionDescription sdp;
        std::string rawSDP;
        std::string baseURL;

        // The video track to play; throws noVideoTrack or unsupportedCodec.
        VideoTrack videoTrack() const;
    };

    // The bytes of one RTP packet; valid only during the call.
    using RTPHandler = std::function<void(ByteView packet)>;
    using TerminationHandler = std::function<void(const Failure&)>;

    // Credentials: the given ones, else the address's user name and password (empty
    // when absent), else none. Without a queue the client makes its own
    // ("app.zentaro.rtsp") on the shared thread pool. Every timeout, the keep-alive
    // and the data watchdog are measured on clock. Does no input or output.
    static std::shared_ptr<RTSPClient> create(RTSPURL url, std::optional<Credentials> credentials,
                                              Configuration configuration,
                                              std::optional<SerialQueue> queue = std::nullopt,
                                              std::shared_ptr<Clock> clock = Clock::system());
    static std::shared_ptr<RTSPClient> create(RTSPURL url,
                                              std::optional<Credentials> credentials = std::nullopt);
    ~RTSPClient();
    RTSPClient(const RTSPClient&) = delete;
    RTSPClient& operator=(const RTSPClient&) = delete;

    const SerialQueue& queue() const { return queue_; }
    const RTSPURL& url() const { return url_; }
    const std::optional<Credentials>& credentials() const { return credentials_; }
    const Configuration& configuration() const { return config_; }

    // Read on the client's queue.
    const Statistics& statistics() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return statistics_;
    }
    const std::optional<std::string>& peerCertificateSHA256() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return peerCertificateSHA256_;
    }
    const std::optional<Failure>& lastFailure() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return lastFailure_;
    }
    bool isFinished() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return isFinished_;
    }
    std::int64_t lastCSeq() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return cseq_;
    }
    const std::set<std::string>& publicMethods() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return publicMethods_;
    }
    const std::string& baseURL() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return baseURL_;
    }
    std::uint8_t rtpChannel() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return rtpChannel_;
    }
    const std::optional<SessionHeader>& session() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return session_;
    }
    // Some response offered Digest (or the configuration said it had): from then on
    // Basic is never sent, whatever a later challenge asks for.
    bool digestOffered() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return digestOffered_;
    }
    // A Basic authorization, the password in Base64, went out over plain RTSP.
    bool sentBasicUnencrypted() const {
        ZT_DCHECK_ON_QUEUE(queue_);
        return sentBasicUnencrypted_;
    }

    // Opens the connection; returns at once when one exists or the client is finished.
    asio::awaitable<void> connect();
    asio::awaitable<void> open();
    // OPTIONS (failures other than a rejected login ignored), then DESCRIBE.
    asio::awaitable<DescribeResult> describe();
    asio::awaitable<void> setup(VideoTrack track);
    // Installs the callbacks (before PLAY is sent), plays, then keeps the session
    // alive and watches for silence. onTermination runs at most once.
    asio::awaitable<void> play(RTPHandler onRTP, TerminationHandler onTermination);
    // Sends TEARDOWN when set up and connected, then ends the client with
    // `cancelled` without calling onTermination. Never fails.
    void teardown();
    // Resumes once the connection is closed after teardown(): once its TEARDOWN is
    // written (or the write failed), or at the request timeout for a camera that
    // stopped reading; at once when no TEARDOWN went out. Fails only when the caller is
    // cancelled (operation_aborted), which ends the wait, not the closing.
    asio::awaitable<void> closed();

    // One request through the 401 handling; the response whatever its status.
    asio::awaitable<RTSPResponse> request(std::string method, std::string url, RTSPHeaders headers = {});

    // The TCP-level connect limit for a configured connect timeout: whole seconds, 1...60.
    static std::chrono::seconds tcpConnectTimeout(Duration connectTimeout);
    // Keep-alive period for a session timeout (none: 30 s). An announced timeout is
    // taken within 0...maxSessionTimeout (an hour), so the period is 5 s...30 min.
    static constexpr std::chrono::seconds maxSessionTimeout{3600};
    static std::chrono::seconds keepAliveInterval(std::optional<std::int64_t> sessionTimeoutSeconds);
    // Maps a socket, resolver or TLS error.
    static Failure failure(const ErrorCode& error) { return Failure::from(error); }

  private:
    RTSPClient(RTSPURL url, std::optional<Credentials> credentials, Configuration configuration,
               SerialQueue queue, std::shared_ptr<Clock> clock);

    // Runs fn on the queue once the clock reaches deadline; cancelling the task drops it.
    Task at(BootClock::time_point deadline, std::function<void(RTSPClient&)> fn);

    enum class ConnectionState { setup, preparing, ready, failed, cancelled };

    template <class T>
    asio::awaitable<T> onQueue(asio::awaitable<T> body);

    asio::awaitable<void> connectOnQueue();
    asio::awaitable<DescribeResult> describeOnQueue();
    asio::awaitable<void> setupOnQueue(VideoTrack track);
    asio::awaitable<void> playOnQueue(RTPHandler onRTP, TerminationHandler onTermination);
    asio::awaitable<RTSPResponse> requestOnQueue(std::string method, std::string url, RTSPHeaders headers);
    asio::awaitable<RTSPResponse> roundTrip(RTSPRequest request);

    void handleConnectionState(ConnectionState state, const ErrorCode& error);
    void failConnect(const Failure& failure);
    bool verifyPeer(X509* leaf, const std::optional<std::string>& pin);
    void armRead();
    void handleReceive(std::size_t bytes, bool endOfStream, const ErrorCode& error);
    void handleItem(const RTSPStreamItem& item);
    void answerServerRequest(const RTSPRequest& request);
    void addStandardHeaders(RTSPRequest& request, std::int64_t cseq);
    void sendMessage(SharedBytes bytes);
    void requestTimedOut(std::int64_t cseq, const std::string& method);
    // The first line of what the peer sent before any RTSP message, when it is
    // readable text of another protocol (an HTTP status line, an HTML page).
    std::optional<std::string> foreignGreeting() const;
    void startKeepAlive();
    void startDataWatchdog();
    void finish(const Failure& failure, bool notify);
    void runTeardown();
    std::string sessionTarget() const;

    using ResponseWaiter = detail::Waiter<std::exception_ptr, RTSPResponse>;
    struct Pending {
        std::string method;
        ResponseWaiter waiter;
        Task timer;
    };

    SerialQueue queue_;
    std::shared_ptr<Clock> clock_;
    RTSPURL url_;
    std::optional<Credentials> credentials_;
    Configuration config_;
    ZTLog::Logger log_;
    std::shared_ptr<detail::RTSPClientConnection> connection_;
    std::optional<detail::Waiter<std::exception_ptr>> connectContinuation_;
    RTSPStreamParser parser_;
    std::int64_t cseq_ = 0;
    std::map<std::int64_t, Pending> pending_;
    std::optional<Authenticator> authenticator_;
    bool digestOffered_ = false;
    bool sentBasicUnencrypted_ = false;
    std::optional<SessionHeader> session_;
    std::string baseURL_;
    std::optional<std::string> sessionControl_;
    std::set<std::string> publicMethods_;
    std::uint8_t rtpChannel_ = 0;
    RTPHandler onRTP_;
    TerminationHandler onTermination_;
    bool isFinished_ = false;
    bool teardownScheduled_ = false;
    BootClock::time_point lastDataAt_;
    Task connectTimer_;
    // Closes the connection behind a scheduled TEARDOWN; done once it is closed.
    Task closing_;
    std::vector<Task> background_;
    Statistics statistics_;
    std::optional<std::string> peerCertificateSHA256_;
    std::optional<Failure> lastFailure_;
    std::shared_ptr<Bytes> readBuffer_;
    // The first bytes from the peer until it sends an RTSP message.
    std::string greeting_;
    bool spokeRTSP_ = false;
};

}  // namespace zt
