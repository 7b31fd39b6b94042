/*
 * Runs an RTSP session over one TCP or TLS connection and delivers the RTP packets interleaved in
 * it. The public coroutines move to queue_, where the session state is changed; the calls go
 * describe, setup, play, and describe connects by itself. A request waits in pending_ under its
 * CSeq while handleReceive feeds incoming bytes to the parser, and handleItem then completes the
 * waiter or passes RTP on. After PLAY, two background tasks send keep-alives and watch for
 * silence. Failures of the connection, the parser or the watchdog end in finish, which releases
 * whoever still waits; a request that times out fails alone.
 */
#include "ZTRTSP/RTSPClient.hpp"

#include <algorithm>

#include "ZTFoundation/QueueCheck.hpp"
#include "ZTFoundation/Secrets.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTRTSP/RTSPClientConnection.hpp"

namespace zt {

namespace {

// The buffer is allocated by the first armRead and reused for later reads, so received bytes stay
// valid only until the next read is armed.
constexpr std::size_t kReadSize = 262'144;

// The target is written into the request line, where a space or line break would end it early or
// start another header. Bytes from 0x80 up pass; without the unsigned cast they could be negative
// and fail the comparison with 0x21.
bool isValidTarget(std::string_view uri) {
    if (uri.empty()) return false;
    return std::none_of(uri.begin(), uri.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x21 || b == 0x7F;
    });
}

std::string trimSpaces(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Upper limit for greeting_, the first bytes kept until the peer has sent something that parses as
// RTSP. They serve only to name a more exact failure.
constexpr std::size_t kGreetingBytes = 256;

// The header of a TLS alert or handshake record (RFC 8446 §5.1: type, then legacy
// version 3.x): what a TLS server may answer a plain request with. No RTSP message or
// interleaved frame starts so.
bool startsWithTLSRecord(std::string_view bytes) {
    // Fewer than three bytes decide nothing; handleReceive asks again once greeting_ has grown.
    if (bytes.size() < 3) return false;
    const auto type = static_cast<unsigned char>(bytes[0]);
    const auto major = static_cast<unsigned char>(bytes[1]);
    const auto minor = static_cast<unsigned char>(bytes[2]);
    return (type == 0x15 || type == 0x16) && major == 0x03 && minor <= 0x04;
}

}  // namespace

std::shared_ptr<RTSPClient> RTSPClient::create(RTSPURL url, std::optional<Credentials> credentials,
                                               Configuration configuration, std::optional<SerialQueue> queue,
                                               std::shared_ptr<Clock> clock) {
    // Credentials passed in win over those in the address. A user name without a password gives an
    // empty password, not missing credentials.
    if (!credentials && url.username) {
        credentials = Credentials{*url.username, url.password.value_or("")};
    }
    SerialQueue q = queue ? *queue : ThreadPool::shared().makeQueue("app.zentaro.rtsp");
    auto client = std::shared_ptr<RTSPClient>(new RTSPClient(std::move(url), std::move(credentials),
                                                             std::move(configuration), std::move(q),
                                                             clock ? std::move(clock) : Clock::system()));
    if (url.password) wipe(*url.password);  // what moving a short password leaves behind
    return client;
}

std::shared_ptr<RTSPClient> RTSPClient::create(RTSPURL url, std::optional<Credentials> credentials) {
    return create(std::move(url), std::move(credentials), Configuration{});
}

// Members are initialised in the order of their declaration, so url_, clock_ and config_ must be
// declared ahead of baseURL_, lastDataAt_ and digestOffered_, which read them. With refusesBasic
// set, digestOffered_ is true from the start and Basic challenges are discarded from the first 401
// on.
RTSPClient::RTSPClient(RTSPURL url, std::optional<Credentials> credentials, Configuration configuration,
                       SerialQueue queue, std::shared_ptr<Clock> clock)
    : queue_(std::move(queue)),
      clock_(std::move(clock)),
      url_(std::move(url)),
      credentials_(std::move(credentials)),
      config_(std::move(configuration)),
      log_(ZTLog::logger("rtsp")),
      digestOffered_(config_.refusesBasic),
      baseURL_(url_.absoluteString()),
      lastDataAt_(clock_->now()) {
    if (url.password) wipe(*url.password);
}

RTSPClient::~RTSPClient() {
    // The last owner may let go on any thread; the connection lives on the queue. A
    // scheduled TEARDOWN may still wait behind an unfinished write: it closes the
    // connection itself once sent, or at its limit.
    if (connection_ && !teardownScheduled_)
        queue_.post([connection = std::move(connection_)] { connection->cancel(); });
    // These tasks hold the client only weakly and could no longer call it; cancelling ends their
    // sleep now instead of at the deadline.
    connectTimer_.cancel();
    for (auto& [cseq, entry] : pending_) entry.timer.cancel();
    for (auto& task : background_) task.cancel();
    // The credentials wipe themselves; the address may carry the password too.
    if (url_.password) wipe(*url_.password);
}

// Runs fn on queue_ at the deadline unless the returned task is cancelled first or the client is
// gone. The weak reference keeps a long timer from prolonging the client's life. Since
// weak_from_this needs an owning shared_ptr, this cannot be used from the constructor.
Task RTSPClient::at(BootClock::time_point deadline, std::function<void(RTSPClient&)> fn) {
    std::weak_ptr<RTSPClient> weak = weak_from_this();
    return Task::spawn(queue_,
                       [weak, deadline, clock = clock_, fn = std::move(fn)]() -> asio::awaitable<void> {
                           try {
                               co_await clock->sleepUntil(deadline);
                           } catch (const boost::system::system_error&) {
                               co_return;  // cancelled
                           }
                           if (auto client = weak.lock()) fn(*client);
                       });
}

// The cast cuts off fractions and the result is held within 1 to 60 seconds: 200 ms becomes 0 and
// then 1, 2.5 s becomes 2, 90 s becomes 60. The exact limit is still kept by connectTimer_.
std::chrono::seconds RTSPClient::tcpConnectTimeout(Duration connectTimeout) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(connectTimeout).count();
    return std::chrono::seconds(std::clamp<std::int64_t>(whole, 1, 60));
}

std::chrono::seconds RTSPClient::keepAliveInterval(std::optional<std::int64_t> timeout) {
    if (!timeout) return std::chrono::seconds(30);
    // The camera's number is read within 0...maxSessionTimeout: a garbled or absurd
    // one must neither overflow the timer nor turn into a storm of keep-alives.
    const std::int64_t t = std::clamp<std::int64_t>(*timeout, 0, maxSessionTimeout.count());
    // Half the session timeout leaves room for one late keep-alive: 60 gives 30 s, and 10 gives 5
    // s. Below 10, zero and negative values included, the interval stays at 5 s.
    if (t >= 10) return std::chrono::seconds(t / 2);
    return std::chrono::seconds(5);
}

// Runs the body on queue_ and brings its result or exception back to the awaiting caller. An asio
// awaitable starts only when awaited, so self is taken at that moment, and the caller must hold
// the client until then.
template <class T>
asio::awaitable<T> RTSPClient::onQueue(asio::awaitable<T> body) {
    auto self = shared_from_this();  // the client outlives the operation
    co_return co_await queue_.run(std::move(body));
}

asio::awaitable<void> RTSPClient::connect() {
    return onQueue(connectOnQueue());
}
asio::awaitable<void> RTSPClient::open() {
    return onQueue(connectOnQueue());
}
asio::awaitable<RTSPClient::DescribeResult> RTSPClient::describe() {
    return onQueue(describeOnQueue());
}
asio::awaitable<void> RTSPClient::setup(VideoTrack track) {
    return onQueue(setupOnQueue(std::move(track)));
}
asio::awaitable<void> RTSPClient::play(RTPHandler onRTP, TerminationHandler onTermination) {
    return onQueue(playOnQueue(std::move(onRTP), std::move(onTermination)));
}
// Takes the same path as the built-in requests, with sign-in after a 401. Other statuses, errors
// among them, are returned and not thrown.
asio::awaitable<RTSPResponse> RTSPClient::request(std::string method, std::string url, RTSPHeaders headers) {
    return onQueue(requestOnQueue(std::move(method), std::move(url), std::move(headers)));
}

asio::awaitable<void> RTSPClient::connectOnQueue() {
    ZT_DCHECK_ON_QUEUE(queue_);
    auto self = shared_from_this();
    // An existing connection makes this a no-op, which lets describeOnQueue call it every time. A
    // finished client also returns quietly here; the next roundTrip then throws the stored
    // failure.
    if (connection_ || isFinished_) co_return;
    auto interval = log_.beginInterval("rtsp.connect");
    try {
        // Checked before the port is narrowed to 16 bits, where 65,536 would turn into 0.
        if (url_.port < 1 || url_.port > 65535) throw Failure::hostUnreachable();
        std::weak_ptr<RTSPClient> weak = self;
        detail::RTSPClientConnection::Parameters parameters;
        parameters.host = url_.host;
        parameters.port = static_cast<std::uint16_t>(url_.port);
        parameters.tls = url_.isSecure;
        parameters.tcpConnectTimeout = tcpConnectTimeout(config_.connectTimeout);
        if (url_.isSecure) {
            // The pin is copied into the callback so that the comparison still works when the
            // client is destroyed during the handshake.
            parameters.verify = [weak, pin = config_.pinnedCertificateSHA256](X509* leaf) {
                auto client = weak.lock();
                if (!client) {
                    auto digest = detail::certificateSHA256(leaf);
                    return !pin || (digest && *digest == *pin);
                }
                return client->verifyPeer(leaf, pin);
            };
        }
        connection_ = detail::RTSPClientConnection::create(queue_.executor(), std::move(parameters));
        // The handler holds the client weakly because the client owns the connection, and a strong
        // reference would close a cycle. The cast needs ConnectionState to keep the same values as
        // the connection's own State.
        connection_->setStateHandler([weak](detail::RTSPClientConnection::State state, const ErrorCode& ec) {
            if (auto client = weak.lock())
                client->handleConnectionState(static_cast<ConnectionState>(state), ec);
        });
        // Turns the state callbacks into something to await: the coroutine sleeps until its
        // handler, kept in connectContinuation_, is completed by the ready state, failConnect or
        // finish. A non-null exception pointer is thrown from this co_await.
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
            [&](auto handler) {
                // Stored before start(), so that a state change reported right away finds someone
                // to wake.
                connectContinuation_.emplace(std::move(handler));
                connection_->start();
                // Cancelled once the connect completed; failConnect acts only on a pending connect.
                connectTimer_ = at(clock_->now() + config_.connectTimeout,
                                   [](RTSPClient& client) { client.failConnect(Failure::connectTimeout()); });
            },
            asio::use_awaitable);
        // The client may have been finished between the completion of the handler and this line,
        // and then no read may be started.
        if (connection_ && !isFinished_) armRead();
    } catch (...) {
        interval.end();
        throw;
    }
    interval.end();
}

// The digest is recorded even without a pin, and before the verdict, because handleConnectionState
// needs it to tell a pin mismatch from other TLS failures. With a pin set, a certificate whose
// digest cannot be computed is refused.
bool RTSPClient::verifyPeer(X509* leaf, const std::optional<std::string>& pin) {
    auto digest = detail::certificateSHA256(leaf);
    peerCertificateSHA256_ = digest;
    if (!pin) return true;
    if (!digest) return false;
    return *digest == *pin;
}

void RTSPClient::handleConnectionState(ConnectionState state, const ErrorCode& error) {
    ZT_DCHECK_ON_QUEUE(queue_);
    switch (state) {
        case ConnectionState::failed: {
            Failure f = failure(error);
            // Linux has no local-network privacy denial, so the path never reports one.
            if (f.kind() == Failure::Kind::tls && connection_ &&
                connection_->peerFirstRecord().starts_with("RTSP/")) {
                // OpenSSL read our handshake's answer as a record header: "wrong version
                // number" over a plain RTSP server's status line.
                f = Failure::notTLS();
            } else if (f.kind() == Failure::Kind::tls && config_.pinnedCertificateSHA256 &&
                       peerCertificateSHA256_ &&
                       *peerCertificateSHA256_ != *config_.pinnedCertificateSHA256) {
                // Only reached when a digest was recorded and differs from the pin, so the failure
                // can carry the certificate the peer really showed.
                f = Failure::certificateMismatch(*peerCertificateSHA256_);
            }
            // While connect is waiting, its caller receives the failure as an exception. Later
            // there is no such caller, so the termination handler is told instead.
            if (connectContinuation_) {
                failConnect(f);
            } else {
                finish(f, true);
            }
            break;
        }
        case ConnectionState::ready:
            if (connectContinuation_) {
                // The handler is moved out and the member cleared before completion, so that
                // anything run by the completion already sees the connect as settled and cannot
                // complete it twice.
                auto waiter = std::move(*connectContinuation_);
                connectContinuation_.reset();
                connectTimer_.cancel();
                waiter.complete(nullptr);
            }
            break;
        default:
            break;
    }
}

// Both the connect timer and a failed connection end up here, and the empty check makes the later
// of the two do nothing. The waiter gets the exception, hence finish is told not to notify as
// well.
void RTSPClient::failConnect(const Failure& f) {
    if (!connectContinuation_) return;
    auto waiter = std::move(*connectContinuation_);
    connectContinuation_.reset();
    waiter.complete(std::make_exception_ptr(f));
    finish(f, false);
}

// Starts one read; handleReceive arms the next after it has parsed the bytes, so the shared buffer
// is not overwritten while the parser reads it.
void RTSPClient::armRead() {
    if (!connection_) return;
    // The read may outlive the client: the buffer lives as long as the read does.
    if (!readBuffer_) readBuffer_ = std::make_shared<Bytes>(kReadSize);
    std::weak_ptr<RTSPClient> weak = weak_from_this();
    connection_->receive(*readBuffer_,
                         [weak, buffer = readBuffer_](std::size_t n, bool eof, const ErrorCode& ec) {
                             if (auto client = weak.lock()) client->handleReceive(n, eof, ec);
                         });
}

// Bytes are handled before the error or end of stream that came with them, so a last reply still
// reaches its waiter before the session ends.
void RTSPClient::handleReceive(std::size_t n, bool endOfStream, const ErrorCode& error) {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (isFinished_) return;
    auto self = shared_from_this();  // a callback may drop the last owner
    if (n > 0) {
        lastDataAt_ = clock_->now();
        statistics_.bytesReceived += static_cast<std::int64_t>(n);
        // Collects the opening bytes over several reads, up to the limit: with 200 bytes held and
        // 100 arriving, 56 are added.
        if (!spokeRTSP_ && greeting_.size() < kGreetingBytes) {
            greeting_.append(reinterpret_cast<const char*>(readBuffer_->data()),
                             std::min(n, kGreetingBytes - greeting_.size()));
        }
        // Tested ahead of the parser, which would report the same bytes as a mere protocol error.
        // On a secure address the TLS layer has already consumed such records.
        if (!spokeRTSP_ && !url_.isSecure && startsWithTLSRecord(greeting_)) {
            finish(Failure::tlsExpected(), true);
            return;
        }
        try {
            parser_.feed(ByteView(readBuffer_->data(), n),
                         [this](const RTSPStreamItem& item) { handleItem(item); });
        } catch (const RTSPParseError& e) {
            // If the peer's first line looks like another protocol, that line explains more than
            // the parser's message does.
            auto foreign = foreignGreeting();
            finish(foreign ? Failure::notRTSPServer(*foreign) : Failure::protocolViolation(e.what()), true);
            return;
        }
        statistics_.skippedBytes = parser_.skippedBytes();
        // A callback run from handleItem may have ended the session; no further read may follow.
        if (isFinished_) return;
    }
    if (error) {
        finish(failure(error), true);
    } else if (endOfStream) {
        auto foreign = foreignGreeting();
        finish(foreign ? Failure::notRTSPServer(*foreign) : Failure::closedByPeer(), true);
    } else if (connection_) {
        armRead();
    }
}

void RTSPClient::handleItem(const RTSPStreamItem& item) {
    // One read can hold several items, and the parser goes on calling after a callback has
    // finished the client; the remaining ones are dropped here.
    if (isFinished_) return;
    // One parsed item of whatever kind settles that the peer speaks RTSP. From then on greeting_
    // stops growing and foreignGreeting returns nothing.
    spokeRTSP_ = true;
    if (const auto* frame = std::get_if<RTSPStreamItem::Interleaved>(&item.value)) {
        // Frames on a channel other than rtpChannel_ are counted as RTCP and their content is not
        // used.
        if (frame->channel == rtpChannel_) {
            statistics_.rtpPackets += 1;
            if (onRTP_) onRTP_(frame->payload.bytes());
        } else {
            statistics_.rtcpPackets += 1;
        }
    } else if (const auto* response = std::get_if<RTSPResponse>(&item.value)) {
        std::optional<std::int64_t> cseq = response->cseq();
        // A reply without a CSeq is given to the first entry of pending_, or ignored if nothing
        // waits. A reply whose number is not there, such as one arriving after its request timed
        // out, is dropped below.
        if (!cseq) {
            if (pending_.empty()) return;
            cseq = pending_.begin()->first;
        }
        auto it = pending_.find(*cseq);
        if (it == pending_.end()) return;
        // Taken out of the map before the waiter is completed, so neither the timer nor a second
        // reply with the same number can complete it again.
        Pending entry = std::move(it->second);
        pending_.erase(it);
        entry.timer.cancel();
        entry.waiter.complete(nullptr, *response);
    } else if (const auto* request = std::get_if<RTSPRequest>(&item.value)) {
        answerServerRequest(*request);
    }
}

// Answers requests the camera sends on its own. The listed methods get an empty 200 without their
// content being acted on, others get 501, and the CSeq is echoed so that the camera can match the
// answer.
void RTSPClient::answerServerRequest(const RTSPRequest& request) {
    static const std::set<std::string> answered = {"OPTIONS", "GET_PARAMETER", "SET_PARAMETER", "ANNOUNCE"};
    RTSPResponse reply;
    if (answered.contains(request.method)) {
        reply.statusCode = 200;
        reply.reason = "OK";
    } else {
        reply.statusCode = 501;
        reply.reason = "Not Implemented";
    }
    if (auto cseq = request.headers.value("CSeq")) reply.headers.append("CSeq", *cseq);
    if (connection_) connection_->send(makeShared(reply.serialized()));
}

// Called for each message just before it is serialized: the authorization is computed from this
// method and URI, so it cannot be taken over from an earlier request. The Session header appears
// once SETUP has stored a session.
void RTSPClient::addStandardHeaders(RTSPRequest& request, std::int64_t cseq) {
    request.headers.set("CSeq", std::to_string(cseq));
    request.headers.set("User-Agent", config_.userAgent);
    if (session_) request.headers.set("Session", session_->id);
    if (!authenticator_) return;
    request.headers.set("Authorization", authenticator_->authorization(request.method, request.uri));
    // The flag limits this notice to one per client, although keep-alives repeat the header for
    // the whole session.
    if (authenticator_->challenge().scheme == AuthChallenge::Scheme::basic && !url_.isSecure &&
        !sentBasicUnencrypted_) {
        sentBasicUnencrypted_ = true;
        log_.notice("sign-in sent unencrypted (Basic over RTSP)");
    }
}

// Needs a live connection_, which roundTrip checks beforehand. A failed write ends the whole
// client, since later messages would go over the same broken stream.
void RTSPClient::sendMessage(SharedBytes bytes) {
    ZT_DCHECK_ON_QUEUE(queue_);
    std::weak_ptr<RTSPClient> weak = weak_from_this();
    connection_->send(std::move(bytes), [weak](const ErrorCode& ec) {
        if (!ec) return;
        if (auto client = weak.lock()) client->finish(failure(ec), true);
    });
}

// Sends one request and waits for the reply with its CSeq. The wait ends in one of three ways:
// handleItem delivers the response, requestTimedOut throws for this request, or finish throws for
// all that are pending.
asio::awaitable<RTSPResponse> RTSPClient::roundTrip(RTSPRequest request) {
    ZT_DCHECK_ON_QUEUE(queue_);
    // After the end of the session the caller learns why it ended; closedByPeer stands in when no
    // failure was stored, as when connect was never called.
    if (!connection_ || isFinished_) throw lastFailure_.value_or(Failure::closedByPeer());
    if (!isValidTarget(request.uri)) throw Failure::protocolViolation("Invalid request target");
    std::int64_t cseq = ++cseq_;
    addStandardHeaders(request, cseq);
    auto bytes = makeShared(request.serialized());
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::exception_ptr, RTSPResponse)>(
        [&](auto handler) {
            // Cancelled when answered or when the client finishes.
            Task timer = at(clock_->now() + config_.requestTimeout,
                            [cseq, method = request.method](RTSPClient& client) {
                                client.requestTimedOut(cseq, method);
                            });
            // Registered before sending, so that an immediate reply or write error finds the
            // waiter.
            pending_.emplace(cseq, Pending{request.method, ResponseWaiter(std::move(handler)), timer});
            sendMessage(bytes);
        },
        asio::use_awaitable);
}

// Fails just this request and leaves the connection open for others. If the reply arrived first,
// the entry is gone and nothing happens.
void RTSPClient::requestTimedOut(std::int64_t cseq, const std::string& method) {
    ZT_DCHECK_ON_QUEUE(queue_);
    auto it = pending_.find(cseq);
    if (it == pending_.end()) return;
    Pending entry = std::move(it->second);
    pending_.erase(it);
    auto foreign = foreignGreeting();
    auto failure = foreign ? Failure::notRTSPServer(*foreign) : Failure::requestTimeout(method);
    entry.waiter.complete(std::make_exception_ptr(failure), RTSPResponse{});
}

// Returns the first line the peer sent if it reads like text of another protocol, otherwise
// nothing. For example, "HTTP/1.1 400 Bad Request" is returned, while "RTSP/1.0 200 OK" is not.
std::optional<std::string> RTSPClient::foreignGreeting() const {
    if (spokeRTSP_) return std::nullopt;
    std::string_view rest = greeting_;
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || rest.front() == ' '))
        rest.remove_prefix(1);
    std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));
    // A dollar sign opens an interleaved frame, which belongs to RTSP even if the frame is not
    // complete yet.
    if (line.empty() || line.front() == '$') return std::nullopt;
    // Binary junk is no sign of another protocol: the usual failure stands.
    for (char c : line) {
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return std::nullopt;
    }
    // An RTSP status line (any version), or a request line of the camera's own.
    std::string upperLine = text::toUpper(line);
    if (upperLine.starts_with("RTSP/") || upperLine.find(" RTSP/") != std::string::npos) return std::nullopt;
    // Cut to 80 bytes, because the text comes from the peer and ends up in a failure.
    return std::string(line.substr(0, 80));
}

// Sends a request and answers 401 challenges until there is another status or no acceptable answer
// left. Each round builds the request anew from the unchanged arguments, since roundTrip consumes
// it and adds a fresh CSeq and authorization.
asio::awaitable<RTSPResponse> RTSPClient::requestOnQueue(std::string method, std::string url,
                                                         RTSPHeaders headers) {
    ZT_DCHECK_ON_QUEUE(queue_);
    auto self = shared_from_this();
    int attempt = 0;
    for (;;) {
        RTSPRequest request;
        request.method = method;
        request.uri = url;
        request.headers = headers;
        RTSPResponse response = co_await roundTrip(std::move(request));
        if (response.statusCode != 401) co_return response;
        if (!credentials_) throw Failure::credentialsRequired();
        std::vector<AuthChallenge> challenges;
        for (const auto& value : response.headers.values("WWW-Authenticate")) {
            for (auto& challenge : AuthChallenge::parseList(value))
                challenges.push_back(std::move(challenge));
        }
        const auto isBasic = [](const AuthChallenge& c) { return c.scheme == AuthChallenge::Scheme::basic; };
        // A reply with no challenges at all counts as all Basic, because all_of is true for an
        // empty list, and so leaves the flag alone. Once set, the flag stays set for the life of
        // the client.
        if (!std::all_of(challenges.begin(), challenges.end(), isBasic)) digestOffered_ = true;
        // A camera that speaks Digest never needs Basic: a later Basic-only challenge is
        // what a man in the middle sends after stripping the Digest one, to read the password.
        if (digestOffered_) {
            // With the Basic entries gone, a Basic-only reply leaves nothing to choose and the
            // request fails. Dropping a Basic authenticator as well keeps the password out of
            // later requests.
            std::erase_if(challenges, isBasic);
            if (authenticator_ && authenticator_->challenge().scheme == AuthChallenge::Scheme::basic)
                authenticator_.reset();
        }
        auto chosen = AuthChallenge::preferred(challenges);
        // Our answer was refused (even if the next challenge is one we will not answer).
        if (!chosen && attempt > 0) throw Failure::authenticationRejected();
        // Nothing was tried yet, so the reason is the kind of challenge and not the credentials.
        if (!chosen) throw Failure::unsupportedAuthentication();
        // The first 401 raises attempt to 1. After that only a stale nonce earns another try, at
        // attempt 1 and 2, so a request goes out four times at most. A repeated challenge that is
        // not stale means the credentials were refused.
        if (attempt == 0) {
            attempt = 1;
        } else if (chosen->isStale() && attempt <= 2) {
            attempt += 1;
        } else {
            throw Failure::authenticationRejected();
        }
        // Kept after this request, so that later ones carry an authorization from their first try.
        authenticator_.emplace(*chosen, *credentials_);
        log_.debug("{} challenged with {}", method,
                   chosen->scheme == AuthChallenge::Scheme::digest ? "Digest" : "Basic");
    }
}

// Connects if needed, asks for the supported methods, then fetches and parses the session
// description. It leaves baseURL_, sessionControl_ and publicMethods_ behind for setup, play and
// the keep-alive.
asio::awaitable<RTSPClient::DescribeResult> RTSPClient::describeOnQueue() {
    ZT_DCHECK_ON_QUEUE(queue_);
    auto self = shared_from_this();
    co_await connectOnQueue();
    try {
        RTSPResponse options = co_await requestOnQueue("OPTIONS", url_.absoluteString(), {});
        if (options.statusCode == 200) {
            // Cleared first, so that a repeated describe does not keep methods the camera no
            // longer lists.
            publicMethods_.clear();
            if (auto list = options.headers.value("Public")) {
                std::string_view rest = *list;
                while (!rest.empty()) {
                    // Without a further comma, substr takes the whole rest and the loop ends.
                    // "DESCRIBE, get_parameter" yields DESCRIBE and GET_PARAMETER; empty pieces
                    // are left out.
                    auto comma = rest.find(',');
                    std::string piece = trimSpaces(rest.substr(0, comma));
                    if (!piece.empty()) publicMethods_.insert(text::toUpper(piece));
                    if (comma == std::string_view::npos) break;
                    rest.remove_prefix(comma + 1);
                }
            }
        }
    } catch (const Failure& f) {
        // OPTIONS is only a help, so a timeout or missing credentials is passed over and DESCRIBE
        // reports its own result. Refused credentials stop here instead of being tried again, and
        // a finished client can send nothing more.
        if (f.kind() == Failure::Kind::authenticationRejected || isFinished_) throw;
    }
    RTSPHeaders accept;
    accept.append("Accept", "application/sdp");
    RTSPResponse reply = co_await requestOnQueue("DESCRIBE", url_.absoluteString(), accept);
    if (reply.statusCode < 200 || reply.statusCode > 299) {
        throw Failure::status(reply.statusCode, reply.reason, "DESCRIBE");
    }
    // Track addresses are resolved against Content-Base, then Content-Location, and without either
    // against the address baseURL_ already holds. A value that does not parse as an RTSP address
    // is kept as sent.
    auto base = reply.headers.value("Content-Base");
    if (!base) base = reply.headers.value("Content-Location");
    if (base) {
        if (auto parsed = RTSPURL::parse(*base)) {
            baseURL_ = parsed->absoluteString();
        } else {
            baseURL_ = *base;
        }
    }
    DescribeResult result;
    result.rawSDP = reply.bodyText();
    result.sdp = SessionDescription::parse(result.rawSDP);
    result.baseURL = baseURL_;
    sessionControl_ = result.sdp.control;
    co_return result;
}

VideoTrack RTSPClient::DescribeResult::videoTrack() const {
    if (auto track = sdp.videoTrack()) return *track;
    auto names = sdp.videoEncodings();
    // Separates a description without video from one whose video encodings cannot be played; the
    // second failure names them.
    if (names.empty()) throw Failure::noVideoTrack();
    throw Failure::unsupportedCodec(std::move(names));
}

// Asks for the track as RTP inside the RTSP connection and stores the session that PLAY,
// keep-alives and TEARDOWN refer to. baseURL_ should already come from describe, because a
// relative control address is resolved against it.
asio::awaitable<void> RTSPClient::setupOnQueue(VideoTrack track) {
    ZT_DCHECK_ON_QUEUE(queue_);
    auto self = shared_from_this();
    RTSPHeaders headers;
    headers.append("Transport", "RTP/AVP/TCP;unicast;interleaved=0-1");
    RTSPResponse reply = co_await requestOnQueue("SETUP", RTSPURL::resolve(track.control, baseURL_), headers);
    // Status 461 is RTSP's "Unsupported Transport"; it gets its own failure because the camera
    // refuses RTP over TCP, not the track.
    if (reply.statusCode == 461) throw Failure::unsupportedTransport();
    if (reply.statusCode < 200 || reply.statusCode > 299) {
        throw Failure::status(reply.statusCode, reply.reason, "SETUP");
    }
    std::optional<SessionHeader> session;
    if (auto value = reply.headers.value("Session")) session = SessionHeader::parse(*value);
    if (!session) throw Failure::protocolViolation("SETUP reply has no Session header");
    session_ = std::move(session);
    if (auto value = reply.headers.value("Transport")) {
        // The camera may assign other channels than the requested 0 and 1, and its answer decides
        // which frames handleItem treats as RTP. Without a channel pair in the reply, rtpChannel_
        // stays as it is.
        if (auto channels = TransportHeader::parse(*value).interleaved) rtpChannel_ = channels->rtp;
    }
}

std::string RTSPClient::sessionTarget() const {
    return RTSPURL::resolve(sessionControl_, baseURL_);
}

asio::awaitable<void> RTSPClient::playOnQueue(RTPHandler onRTP, TerminationHandler onTermination) {
    ZT_DCHECK_ON_QUEUE(queue_);
    auto self = shared_from_this();
    if (!session_) throw Failure::protocolViolation("PLAY before SETUP");
    // Set before the request goes out, since RTP frames may arrive ahead of the PLAY reply or in
    // the same read.
    onRTP_ = std::move(onRTP);
    onTermination_ = std::move(onTermination);
    // Restarts the silence measurement, so that a pause between SETUP and PLAY does not count
    // towards dataTimeout.
    lastDataAt_ = clock_->now();
    RTSPHeaders headers;
    headers.append("Range", "npt=0.000-");
    RTSPResponse reply = co_await requestOnQueue("PLAY", sessionTarget(), headers);
    if (reply.statusCode < 200 || reply.statusCode > 299) {
        throw Failure::status(reply.statusCode, reply.reason, "PLAY");
    }
    // Both tasks start only after a successful reply; finish cancels them.
    startKeepAlive();
    startDataWatchdog();
}

void RTSPClient::startKeepAlive() {
    auto interval = keepAliveInterval(session_ ? session_->timeoutSeconds : std::nullopt);
    // GET_PARAMETER is used only if the camera listed it in its OPTIONS reply; without such a
    // list, OPTIONS itself serves as the keep-alive.
    std::string method = publicMethods_.contains("GET_PARAMETER") ? "GET_PARAMETER" : "OPTIONS";
    std::weak_ptr<RTSPClient> weak = weak_from_this();
    background_.push_back(
        Task::spawn(queue_, [weak, interval, method, clock = clock_]() -> asio::awaitable<void> {
            for (;;) {
                try {
                    co_await clock->sleepFor(interval);
                } catch (const boost::system::system_error&) {
                    co_return;  // cancelled
                }
                // The client is held only from here to the end of the round, not during the sleep,
                // so this task does not keep an abandoned client alive.
                auto client = weak.lock();
                if (!client) co_return;
                if (client->isFinished_) continue;
                try {
                    // The reply is awaited before the next sleep begins, so keep-alives do not
                    // pile up when the camera answers slowly.
                    co_await client->requestOnQueue(method, client->sessionTarget(), {});
                } catch (...) {
                    // A lost keep-alive is not fatal by itself; a broken connection ends the client
                    // elsewhere.
                }
            }
        }));
}

// Compares once a second, so the end comes up to about a second after dataTimeout has passed: a
// limit of 10 s is noticed at roughly 10 to 11 s. Received bytes of whatever kind move
// lastDataAt_, replies and RTCP included.
void RTSPClient::startDataWatchdog() {
    std::weak_ptr<RTSPClient> weak = weak_from_this();
    background_.push_back(Task::spawn(queue_, [weak, clock = clock_]() -> asio::awaitable<void> {
        for (;;) {
            try {
                co_await clock->sleepFor(std::chrono::seconds(1));
            } catch (const boost::system::system_error&) {
                co_return;  // cancelled
            }
            auto client = weak.lock();
            if (!client) co_return;
            if (!client->isFinished_ && clock->now() - client->lastDataAt_ > client->config_.dataTimeout) {
                client->finish(Failure::dataTimeout(), true);
            }
        }
    }));
}

// On the queue the teardown happens before this returns; from another thread it is posted, and the
// strong reference keeps the client alive until it has run.
void RTSPClient::teardown() {
    if (queue_.isCurrent()) {
        runTeardown();
    } else {
        queue_.post([self = shared_from_this()] { self->runTeardown(); });
    }
}

void RTSPClient::runTeardown() {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (isFinished_) return;
    std::string target = sessionTarget();
    // TEARDOWN is sent only if a session exists, the connection is ready and the target is usable;
    // otherwise finish simply closes the connection.
    if (connection_ && session_ && connection_->state() == detail::RTSPClientConnection::State::ready &&
        isValidTarget(target)) {
        // Tells finish and the destructor to leave the connection open, as cancelling it there
        // could cut off the message.
        teardownScheduled_ = true;
        std::int64_t cseq = ++cseq_;
        RTSPRequest request;
        request.method = "TEARDOWN";
        request.uri = target;
        // The request gets no entry in pending_: no reply is awaited, and finish has no waiter to
        // fail for it.
        addStandardHeaders(request, cseq);
        auto connection = connection_;
        // A camera that stopped reading must not keep the socket open forever. The guard
        // ends once the connection is closed, whichever way: closed() waits for it.
        std::weak_ptr<detail::RTSPClientConnection> weakConnection = connection;
        Task guard =
            Task::spawn(queue_,
                        [weakConnection, clock = clock_,
                         deadline = clock_->now() + config_.requestTimeout]() -> asio::awaitable<void> {
                            try {
                                co_await clock->sleepUntil(deadline);
                            } catch (const boost::system::system_error&) {
                                co_return;  // sent in time
                            }
                            if (auto c = weakConnection.lock()) c->cancel();
                        });
        // Stored so that closed() can wait for the guard, which ends when the message is out or
        // its deadline has passed.
        closing_ = guard;
        // Once it is out (or the stream broke) nothing more goes over the connection.
        connection->send(makeShared(request.serialized()), [guard, weakConnection](const ErrorCode&) {
            if (auto c = weakConnection.lock()) c->cancel();
            guard.cancel();
        });
    }
    // The caller asked for this end, so the termination handler is not called, but requests still
    // pending fail as cancelled.
    finish(Failure::cancelled(), false);
}

asio::awaitable<void> RTSPClient::closed() {
    auto self = shared_from_this();
    // closing_ is written on the queue by runTeardown, so it is read there too and only the copy
    // is awaited outside.
    auto read = [self]() -> asio::awaitable<Task> { co_return self->closing_; };
    // Named first: GCC 12 destroys temporaries of a co_await expression twice.
    auto op = queue_.run(std::move(read));
    const Task closing = co_await std::move(op);
    co_await closing.join();
}

// Ends the session once; the first failure is stored and later calls return at once. The order
// matters: state is marked and detached before waiters and handlers run, because their code may
// call back into the client.
void RTSPClient::finish(const Failure& f, bool notify) {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (isFinished_) return;
    auto self = shared_from_this();
    isFinished_ = true;
    lastFailure_ = f;
    if (!teardownScheduled_ && connection_) connection_->cancel();
    if (connectContinuation_) {
        auto waiter = std::move(*connectContinuation_);
        connectContinuation_.reset();
        waiter.complete(std::make_exception_ptr(f));
    }
    // Moved out before the loop, so that a completion which touches pending_ cannot disturb the
    // iteration.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [cseq, entry] : pending) {
        entry.timer.cancel();
        entry.waiter.complete(std::make_exception_ptr(f), RTSPResponse{});
    }
    connectTimer_.cancel();
    for (auto& task : background_) task.cancel();
    background_.clear();
    // Taken out even when it will not be called, since the handler may hold references to the
    // client's owner that would otherwise keep both alive.
    auto onTermination = std::move(onTermination_);
    onTermination_ = nullptr;
    // onRTP may be running right now (it can end the session): release it later.
    if (onRTP_) queue_.post([dropped = std::move(onRTP_)] {});
    onRTP_ = nullptr;
    if (f.kind() != Failure::Kind::cancelled) log_.notice("RTSP session ended: {}", priv(f.description()));
    // Called last, when the connection, waiters and timers are already dealt with; self keeps the
    // client alive even if the handler drops its last owner.
    if (notify && onTermination) onTermination(f);
}

}  // namespace zt
