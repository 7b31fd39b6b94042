/*
 * Proves that a camera can be reached, signed in to and decoded, and turns the result into a
 * record to store. A check first works out a route, either by parsing the typed address or by
 * asking the device over ONVIF, then refuses a main address that is already configured, and last
 * runs a real RTSP session on the main stream until one keyframe gives a picture. Checks run on
 * the object's own serial queue, while the RTSP client and its callbacks run on a second one, so
 * client state is read by hopping there. Verdicts leave as exceptions, and a cancellation is kept
 * apart from them. A certificate is pinned only after the picture decoded.
 */
#include "ZTEngine/discovery/CameraDiagnostics.hpp"

#include <atomic>
#include <charconv>
#include <mutex>

#include "ZTEngine/client/EnginePools.hpp"
#include "ZTFoundation/AsioWaiter.hpp"
#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "ZTONVIF/CameraQuirks.hpp"
#include "ZTRTP/RTPVideoReceiver.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {

namespace {

using P = DiagnosticProblem;
using Probe = NetworkScanner::Probe;

const ZTLog::Logger& log() {
    static const ZTLog::Logger logger = ZTLog::logger("diagnostics");
    return logger;
}

// Being noreturn, it can close a switch case without a break, as in onvifRoute, and code after a
// call may rely on the tested condition.
[[noreturn]] void fail(DiagnosticProblem problem) {
    throw DiagnosticProblemError(problem);
}

// Cancellation travels as Asio's own aborted error rather than as a DiagnosticProblemError, so a
// caller can tell it from a verdict on the camera.
[[noreturn]] void throwCancelled() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

bool isCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// The zero port is a placeholder: deviceTarget sets the scheme's default or the written port
// before it returns a target.
struct DeviceTarget {
    std::string host;
    std::uint16_t port = 0;
};

// The host and port an ONVIF device URL names, when it is one the check may use.
std::optional<DeviceTarget> deviceTarget(const URL& url) {
    // Compared in lower case, so "HTTP" passes as well as "http".
    const std::string scheme = text::toLower(url.scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // A sign-in inside the device URL is refused; the ONVIF sign-in comes from the typed user name
    // and password.
    if (!url.has_authority() || url.has_userinfo()) return std::nullopt;
    DeviceTarget target;
    target.host = url.host_address();
    if (target.host.empty()) return std::nullopt;
    target.port = scheme == "https" ? 443 : 80;
    const std::string_view port = url.port();
    if (url.has_port() && !port.empty()) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // Three ways to be wrong: no digits or a number too big for unsigned, trailing characters
        // as in "80a", and a value such as 70000 that parses but would be cut short by the cast.
        if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
        target.port = static_cast<std::uint16_t>(value);
    }
    return target;
}

// Takes a copy, so the caller's URL keeps its sign-in. Route addresses go without one: it travels
// in Route::credentials and is stored in fields of its own.
RTSPURL withoutCredentials(RTSPURL url) {
    url.username.reset();
    url.password.reset();
    return url;
}

// Runs body on queue as a child that the caller's cancellation reaches only through
// onCancel, run first where the cancellation is emitted, and then as the child's own
// cancellation. Ends once the child has ended, with its exception if it threw.
template <class F>
asio::awaitable<std::exception_ptr> runGuarded(const SerialQueue& queue, F body,
                                               std::function<void()> onCancel) {
    // Shared, because the cancel handler and the child's completion both hold it and the signal
    // has to outlive the child bound to its slot.
    auto signal = std::make_shared<asio::cancellation_signal>();
    // Captures by reference are sound because the initiation runs while this frame is suspended on
    // the operation. The queue is the caller's and must live that long too.
    auto initiation = [&queue, &body, &onCancel, &signal](auto handler) {
        auto waiter = std::make_shared<detail::Waiter<std::exception_ptr>>(std::move(handler));
        // onCancel runs right where the cancellation is emitted, so it can unblock a child that is
        // stuck. The signal itself is emitted on the queue, since an Asio cancellation signal must
        // not be raised concurrently with the child using its slot.
        waiter->onCancel([signal = signal, queue = queue, onCancel = onCancel](asio::cancellation_type type) {
            onCancel();
            queue.dispatch([signal, type] { signal->emit(type); });
        });
        // The body is moved into the spawn, which keeps a lambda's captures alive while its
        // coroutine runs. Completion passes on the child's exception, or null when it ended
        // normally.
        asio::co_spawn(
            queue.executor(), std::move(body),
            asio::bind_cancellation_slot(signal->slot(), [waiter, signal = signal](std::exception_ptr e) {
                waiter->complete(std::move(e));
            }));
    };
    auto op = asio::async_initiate<decltype(useAwaitableTuple), void(std::exception_ptr)>(initiation,
                                                                                          useAwaitableTuple);
    // The exception arrives as a value in a tuple and is not thrown here, so the caller can clean
    // up before it judges the error.
    auto [error] = co_await std::move(op);
    co_return error;
}

// The receiver of a first-frame check: fed on the client's queue, read at the end.
struct ReceiverBox {
    explicit ReceiverBox(RTPVideoFormat format) : receiver(std::move(format)) {}
    // Needed because packets are fed on the client's queue while decodeFirstFrame reads the
    // statistics from the diagnostics queue.
    std::mutex mutex;
    RTPVideoReceiver receiver;
};

// Decodes keyframes until one gives a picture (true) or the stream ends (false).
asio::awaitable<bool> decodeUntilPicture(AsyncStream<AccessUnit>& units, FrameDecoder& decoder,
                                         bool& decodeFailed) {
    // decodeFailed is an out parameter rather than part of the result, so that it survives when a
    // timeout ends this coroutine before it can return.
    for (;;) {
        auto next = units.next();
        std::optional<AccessUnit> unit = co_await std::move(next);
        if (!unit) co_return false;
        try {
            // A decode without a picture is no verdict yet: the failure is noted and the next
            // keyframe gets its turn.
            if (decoder.decode(*unit)) co_return true;
            decodeFailed = true;
        } catch (const MediaError& error) {
            // Unusable parameter sets settle the check at once; other media errors count as one
            // failed keyframe and the loop goes on.
            if (error.kind() == MediaError::Kind::formatDescription ||
                error.kind() == MediaError::Kind::missingParameterSets) {
                fail(P::badParameterSets);
            }
            log().debug("first keyframe did not decode: {}", error.what());
            decodeFailed = true;
        }
    }
}

// What one probe shares with its cancellation handler and its failure mapping.
struct ProbeRun {
    // Atomic because onCancel sets it where the cancellation is emitted, which may be another
    // thread than the queue's.
    std::atomic<bool> cancelled{false};
    // Written by the steps as they advance and read after they have ended, to tell which stage a
    // failure belongs to.
    DiagnosticStage stage = DiagnosticStage::reach;
};

}  // namespace

// Instances must be owned by a shared_ptr, since check and the probes call shared_from_this.
std::shared_ptr<CameraDiagnostics> CameraDiagnostics::create(CertificatePins pins, Options options) {
    return std::make_shared<CameraDiagnostics>(std::move(pins), std::move(options));
}

std::shared_ptr<CameraDiagnostics> CameraDiagnostics::create(CertificatePins pins) {
    return create(std::move(pins), Options{});
}

// queue_ reads the member options_, not the moved-from parameter, so options_ has to stay declared
// before queue_ in the class.
CameraDiagnostics::CameraDiagnostics(CertificatePins pins, Options options)
    : pins_(std::move(pins)),
      options_(std::move(options)),
      queue_(options_.executor ? *options_.executor : EnginePools::blocking().executor(),
             "app.zentaro.diagnostics") {
    // Filled in once here, so later code uses the clock and the client executor without testing
    // them.
    if (!options_.clock) options_.clock = Clock::system();
    if (!options_.clientExecutor) options_.clientExecutor = EnginePools::live().executor();
}

// With a pin, a different certificate comes back as a certificateMismatch failure, which
// probeMainStream reports as a changed certificate. answersTLS passes no pin. The timeouts bound
// how long a silent camera can hold a check.
RTSPClient::Configuration CameraDiagnostics::clientConfiguration(std::optional<std::string> pin) {
    RTSPClient::Configuration configuration;
    configuration.userAgent = "Zentaro/0.1";
    configuration.connectTimeout = std::chrono::seconds(5);
    configuration.requestTimeout = std::chrono::seconds(8);
    configuration.dataTimeout = std::chrono::seconds(10);
    configuration.pinnedCertificateSHA256 = std::move(pin);
    return configuration;
}

// The strings in configured are compared exactly with the main address, so they must have the form
// StoredCamera::main has: absoluteString of a URL without its sign-in.
asio::awaitable<StoredCamera> CameraDiagnostics::check(CameraCandidate candidate, std::string username,
                                                       std::string password, std::set<std::string> configured,
                                                       Progress progress) {
    // Not a coroutine itself: the check holds the actor from the call on.
    return queue_.run(checkHere(shared_from_this(), std::move(candidate), std::move(username),
                                std::move(password), std::move(configured), std::move(progress)));
}

// Static, with its arguments taken by value, so the coroutine frame owns what the check needs.
// Apart from verdicts and cancellation it can throw ChangedCameraCertificate, when the certificate
// no longer matches the pin.
asio::awaitable<StoredCamera> CameraDiagnostics::checkHere(std::shared_ptr<CameraDiagnostics> self,
                                                           CameraCandidate candidate, std::string username,
                                                           std::string password,
                                                           std::set<std::string> configured,
                                                           Progress progress) {
    (void)self;  // keeps the actor alive until the check ends
    // An empty callback becomes one that does nothing, so the steps below can call it
    // unconditionally.
    if (!progress) progress = [](const DiagnosticUpdate&) {};
    Route route;
    if (candidate.kind == CameraCandidate::Kind::onvif) {
        std::optional<Credentials> typed;
        // With no user name the device is asked without a sign-in.
        if (!username.empty()) typed = Credentials{username, password};
        auto onvif = onvifRoute(std::move(candidate), std::move(typed), progress);
        route = co_await std::move(onvif);
    } else {
        route = manualRoute(candidate, username, password);
    }

    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    // Tested before the duplicate check, so a cancelled caller sees the cancellation and not
    // alreadyAdded.
    if (isCancelled(cancellation)) throwCancelled();
    const std::string main = route.main.absoluteString();
    // Comes before the probe, so no RTSP session is opened to a camera that is already configured.
    // The substream plays no part in the comparison.
    if (configured.contains(main)) fail(P::alreadyAdded);

    auto probe = probeMainStream(route.main, route.credentials, route.reportsReach, route.model, progress);
    co_await std::move(probe);

    // Reached only when the probe did not throw. The substream address is stored as the route gave
    // it; the probe covers the main stream alone.
    StoredCamera stored;
    stored.main = main;
    if (route.sub) stored.sub = route.sub->absoluteString();
    if (route.credentials) {
        stored.username = route.credentials->username;
        stored.password = route.credentials->password;
    }
    co_return stored;
}

CameraDiagnostics::Route CameraDiagnostics::manualRoute(const CameraCandidate& candidate,
                                                        const std::string& username,
                                                        const std::string& password) {
    auto parsed = RTSPURL::parse(candidate.address);
    if (!parsed) fail(P::invalidAddress);
    Route route;
    route.main = withoutCredentials(*parsed);
    // Nothing has been reported yet on this path, so the probe itself must report reach and
    // sign-in.
    route.reportsReach = true;
    if (!username.empty()) {
        route.credentials = Credentials{username, password};
    } else if (parsed->username) {
        route.credentials =
            Credentials{*parsed->username, !password.empty() ? password : parsed->password.value_or("")};
    } else if (!password.empty()) {
        // A password with no user name anywhere cannot form a sign-in, so it is refused without
        // contacting the camera.
        fail(P::authRejected);
    }
    // A blank substream field counts as none given, not as a bad address.
    if (candidate.subAddress && !text::trimWhitespaceAndNewlines(*candidate.subAddress).empty()) {
        auto sub = RTSPURL::parse(*candidate.subAddress);
        // The substream must be on the main stream's host, compared without case, and may not
        // bring a user name of its own, because one set of credentials is stored for both. The
        // ports may differ.
        if (!sub || sub->username || text::toLower(sub->host) != text::toLower(route.main.host)) {
            fail(P::invalidAddress);
        }
        route.sub = withoutCredentials(*sub);
    }
    return route;
}

// Reports reach and sign-in itself and leaves the streams stage running, for probeMainStream to
// finish.
asio::awaitable<CameraDiagnostics::Route> CameraDiagnostics::onvifRoute(
    CameraCandidate candidate, std::optional<Credentials> credentials, Progress progress) {
    progress(DiagnosticUpdate::running(DiagnosticStage::reach));
    auto target = deviceTarget(candidate.deviceURL);
    if (!target) fail(P::invalidAddress);

    // The probe of the bare port comes first because it can tell a denied network, a closed port
    // and a silent host apart, each with its own verdict.
    NetworkScanner::Prober prober = options_.prober ? options_.prober : &NetworkScanner::probe;
    auto reach = prober(NetworkScanner::OpenPort{target->host, target->port},
                        std::chrono::duration_cast<std::chrono::milliseconds>(reachLimit));
    const Probe answer = co_await std::move(reach);
    // A cancelled probe reads as no answer: the cancellation is what the caller sees.
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (isCancelled(cancellation)) throwCancelled();
    switch (answer) {
        case Probe::denied:
            fail(P::localNetworkDenied);
        case Probe::closed:
            fail(P::portClosed);
        case Probe::silent:
            fail(P::hostUnreachable);
        case Probe::open:
            break;
    }
    progress(DiagnosticUpdate::passed(DiagnosticStage::reach));
    progress(DiagnosticUpdate::running(DiagnosticStage::signIn));

    ONVIFClient::Configuration configuration;
    configuration.requestTimeout = onvifRequestTimeout;
    configuration.trustedCertificatePEM = options_.trustedCertificatePEM;
    // The scheme may be written in capitals; the client is given the plain form.
    URL device = candidate.deviceURL;
    device.set_scheme(text::toLower(device.scheme()));
    auto client = ONVIFClient::create(
        queue_.executor(), device, credentials ? std::optional(credentials->username) : std::nullopt,
        credentials ? std::optional(credentials->password) : std::nullopt, configuration);
    // The client calls back on its own queue; the updates belong on ours, ahead of the summary.
    std::function<void()> signedIn = [queue = queue_, progress] {
        queue.post([progress] {
            progress(DiagnosticUpdate::passed(DiagnosticStage::signIn));
            progress(DiagnosticUpdate::running(DiagnosticStage::streams));
        });
    };
    std::optional<DeviceSummary> summary;
    std::optional<ONVIFError> failure;
    // The error is kept rather than handled in the catch, so that the cancellation test comes
    // first. Errors of other types leave the coroutine directly.
    try {
        auto read = client->summary(std::move(signedIn));
        summary = co_await std::move(read);
    } catch (const ONVIFError& error) {
        failure = error;
    }
    // The state obtained before the request also shows a cancellation that arrived during it.
    if (isCancelled(cancellation)) throwCancelled();

    Route route;
    route.credentials = std::move(credentials);
    route.model = candidate.model;
    // Reach has passed by now and the sign-in is reported through the client's callback, so the
    // probe must not report them again.
    route.reportsReach = false;
    if (summary) {
        route.main = withoutCredentials(summary->main.uri);
        if (summary->sub) route.sub = withoutCredentials(summary->sub->uri);
        co_return route;
    }
    // Without a summary the failure is set, as other errors have already left. Known paths are
    // tried only when the device named no stream and its model is known; a refused sign-in, for
    // one, goes straight to its verdict.
    const bool streamsMissing =
        failure->kind() == ONVIFError::Kind::noProfiles || failure->kind() == ONVIFError::Kind::noStreamURI;
    std::optional<std::pair<std::string, std::string>> paths;
    if (streamsMissing && candidate.model) paths = CameraQuirks::streamPaths(*candidate.model);
    if (!paths) fail(onvifProblem(*failure, candidate.model));
    log().info("no stream address from ONVIF; using the known paths of the model");
    // Built from the device's host without its port, which belongs to the ONVIF service and not to
    // RTSP. The path is still unproven here: checkHere probes it like any other main address.
    route.main = RTSPURL(false, target->host, std::nullopt, paths->first);
    route.sub = RTSPURL(false, target->host, std::nullopt, paths->second);
    co_return route;
}

// Runs the session as a guarded child, tears it down, and only then turns an error into a verdict.
// Returning normally means that a picture was decoded.
asio::awaitable<void> CameraDiagnostics::probeMainStream(RTSPURL main, std::optional<Credentials> credentials,
                                                         bool reportsReach, std::optional<std::string> model,
                                                         Progress progress) {
    auto self = shared_from_this();
    if (!progress) progress = [](const DiagnosticUpdate&) {};
    // Read once before connecting; whether it is present later decides if this is a first contact
    // whose certificate gets stored.
    const std::optional<std::string> pin = pins_.pin(main);
    // A queue apart from queue_, so packets keep coming in while a decode occupies the check's own
    // queue.
    SerialQueue clientQueue(*options_.clientExecutor, "app.zentaro.diagnostics.rtsp");
    auto client =
        RTSPClient::create(main, credentials, clientConfiguration(pin), clientQueue, options_.clock);
    auto run = std::make_shared<ProbeRun>();
    // When reach was reported elsewhere, a failure to open or describe counts against the streams
    // stage, the one the user then sees running.
    run->stage = reportsReach ? DiagnosticStage::reach : DiagnosticStage::streams;

    // The stage moves on only after a step succeeded, so a throw leaves it at the step that
    // failed: a refused describe reads as signIn for a typed address and as streams for an ONVIF
    // one.
    auto steps = [self, run, client, main, pin, reportsReach, progress]() -> asio::awaitable<void> {
        if (reportsReach) progress(DiagnosticUpdate::running(DiagnosticStage::reach));
        co_await client->open();
        if (reportsReach) {
            progress(DiagnosticUpdate::passed(DiagnosticStage::reach));
            run->stage = DiagnosticStage::signIn;
            progress(DiagnosticUpdate::running(DiagnosticStage::signIn));
        }
        auto described = co_await client->describe();
        if (reportsReach) {
            progress(DiagnosticUpdate::passed(DiagnosticStage::signIn));
            run->stage = DiagnosticStage::streams;
            progress(DiagnosticUpdate::running(DiagnosticStage::streams));
        }
        VideoTrack track = described.videoTrack();
        co_await client->setup(track);
        progress(DiagnosticUpdate::passed(DiagnosticStage::streams));
        run->stage = DiagnosticStage::firstFrame;
        progress(DiagnosticUpdate::running(DiagnosticStage::firstFrame));

        auto decode = self->decodeFirstFrame(client, std::move(track));
        co_await std::move(decode);

        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        // Must stay ahead of the pin store, so that a cancelled check leaves no pin behind.
        if (run->cancelled || isCancelled(cancellation)) throwCancelled();
        // Stores the certificate of a first contact, and only once the camera has shown a picture.
        // An existing pin is not overwritten: a changed certificate fails the check instead.
        if (main.isSecure && !pin) {
            auto read = [client]() -> asio::awaitable<std::optional<std::string>> {
                co_return client->peerCertificateSHA256();
            };
            // The digest is client state, so it is read on the client's queue.
            auto digest = co_await client->queue().run(std::move(read));
            if (digest) self->pins_.store(*digest, main);
        }
        progress(DiagnosticUpdate::passed(DiagnosticStage::firstFrame));
    };
    // A cancelled check tears the session down at once, so a camera that never answers
    // does not hold it until the request timeout.
    std::function<void()> onCancel = [run, client] {
        // Set before the teardown, so that the failure the teardown causes is already recognisable
        // as a cancellation.
        run->cancelled = true;
        client->teardown();
    };
    auto guarded = runGuarded(queue_, std::move(steps), std::move(onCancel));
    std::exception_ptr error = co_await std::move(guarded);
    // Ends the session after success and failure alike; after a cancellation it is the second
    // call.
    client->teardown();

    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    // The teardown in onCancel makes the pending step fail, and that error says nothing about the
    // camera, so the cancellation replaces it.
    if (error && (run->cancelled || isCancelled(cancellation))) throwCancelled();
    // Told whether or not the check passed: a refused password went out readable too.
    auto readBasic = [client]() -> asio::awaitable<bool> { co_return client->sentBasicUnencrypted(); };
    auto sentBasic = client->queue().run(std::move(readBasic));
    if (co_await std::move(sentBasic)) {
        const auto notice = DiagnosticNotice::signInUnencrypted;
        log().notice("{}", description(notice));
        progress(DiagnosticUpdate::noticed(DiagnosticStage::signIn, notice));
    }
    if (!error) co_return;
    std::optional<RTSPClient::Failure> failure;
    try {
        // Only RTSP failures are translated below. Verdicts already thrown by decodeFirstFrame,
        // and other exceptions, pass through to the caller unchanged.
        std::rethrow_exception(error);
    } catch (const RTSPClient::Failure& f) {
        // Copied out because the steps below wait, and co_await is not allowed inside a catch
        // handler.
        failure = f;
    }
    // Thrown as a type of its own with the address, so the caller can tell a changed certificate
    // from an ordinary failed check.
    if (failure->kind() == RTSPClient::Failure::Kind::certificateMismatch)
        throw ChangedCameraCertificate(main);
    // A TLS server hangs up on a plain request without a word: only a handshake of our
    // own tells that port from a camera that drops the connection.
    if (failure->kind() == RTSPClient::Failure::Kind::closedByPeer && !main.isSecure) {
        auto read = [client]() -> asio::awaitable<std::int64_t> {
            co_return client->statistics().bytesReceived;
        };
        auto bytes = client->queue().run(std::move(read));
        const std::int64_t answered = co_await std::move(bytes);
        // A single byte received means the port did answer the plain request, so the TLS attempt
        // is made only after complete silence.
        if (answered == 0) {
            auto handshake = answersTLS(main, clientQueue);
            const bool tls = co_await std::move(handshake);
            // answersTLS turns every RTSP failure into false, so a cancellation during it has to
            // be looked for here.
            if (run->cancelled || isCancelled(cancellation)) throwCancelled();
            // Replacing the failure lets rtspProblem name the missing TLS instead of a dropped
            // connection.
            if (tls) failure = RTSPClient::Failure::tlsExpected();
        }
    }
    log().info("camera check failed at stage {}: {}", rawValue(run->stage), priv(failure->description()));
    fail(rtspProblem(*failure, run->stage, model));
}

// True when a connection with TLS opens to the same address. Any RTSP failure counts as no, and no
// request follows the opening.
asio::awaitable<bool> CameraDiagnostics::answersTLS(RTSPURL plain, SerialQueue clientQueue) {
    auto self = shared_from_this();
    RTSPURL secure = std::move(plain);
    secure.isSecure = true;
    // No pin: any certificate completes the handshake, and none is kept.
    auto probe = RTSPClient::create(secure, std::nullopt, clientConfiguration(std::nullopt), clientQueue,
                                    options_.clock);
    bool answered = false;
    try {
        auto open = probe->open();
        co_await std::move(open);
        answered = true;
    } catch (const RTSPClient::Failure&) {
    }
    probe->teardown();
    co_return answered;
}

// Returns normally on the first decoded picture and otherwise throws the verdict that best
// explains its absence. The session must already be set up; tearing it down is left to the caller.
asio::awaitable<void> CameraDiagnostics::decodeFirstFrame(std::shared_ptr<RTSPClient> client,
                                                          VideoTrack track) {
    auto self = shared_from_this();
    // Shared with the packet handler, which the client may still call after this coroutine has
    // ended.
    auto box = std::make_shared<ReceiverBox>(track.rtpFormat());
    // Room for one unit: if decoding falls behind, an older keyframe gives way to the newest.
    // Nothing is lost by that, as a keyframe decodes without its predecessors.
    auto made = AsyncStream<AccessUnit>::make(AsyncStream<AccessUnit>::Buffering::bufferingNewest(1));
    AsyncStream<AccessUnit> units = std::move(made.stream);
    auto continuation = made.continuation;

    RTSPClient::RTPHandler onRTP = [box, continuation](ByteView packet) {
        std::lock_guard lock(box->mutex);
        box->receiver.receive(packet, [&continuation](AccessUnit unit) {
            // Other frames depend on earlier ones and could not give a first picture, so they are
            // dropped here.
            if (unit.isKeyframe) continuation.yield(std::move(unit));
        });
    };
    RTSPClient::TerminationHandler onTermination = [continuation](const RTSPClient::Failure&) {
        // Ends the wait as soon as the session dies instead of sitting out the time limit; the
        // verdict then comes from the counts below.
        continuation.finish();
    };
    auto play = client->play(std::move(onRTP), std::move(onTermination));
    // A failure to start playing is thrown from here as an RTSP failure, and probeMainStream maps
    // it at the firstFrame stage.
    co_await std::move(play);

    FrameDecoder decoder(Picture::format420v);
    bool decodeFailed = false;
    bool decoded = false;
    try {
        auto decoding = decodeUntilPicture(units, decoder, decodeFailed);
        // One limit for the whole search, not one per keyframe.
        auto limited = withTimeout(std::move(decoding), firstFrameLimit, options_.clock);
        decoded = co_await std::move(limited);
    } catch (const boost::system::system_error& error) {
        // Running out of time is an expected end and goes on to the verdict below; cancellation
        // and other system errors are passed on.
        if (error.code() != asio::error::timed_out) throw;
    }
    continuation.finish();
    if (decoded) co_return;
    // Tested first because it is the most specific: a keyframe did arrive, yet none gave a
    // picture.
    if (decodeFailed) fail(P::decoderError);
    std::int64_t withoutParameterSets = 0;
    {
        // The session is still playing at this point, so packets may be changing the statistics on
        // the client's queue.
        std::lock_guard lock(box->mutex);
        withoutParameterSets = box->receiver.statistics().framesDroppedNoParameterSets;
    }
    // No keyframe reached the decoder. If, say, 3 frames were dropped for want of parameter sets,
    // those are to blame; with 0 dropped, the camera sent no usable keyframe in time.
    fail(withoutParameterSets >= 1 ? P::badParameterSets : P::noKeyframe);
}

}  // namespace zt
