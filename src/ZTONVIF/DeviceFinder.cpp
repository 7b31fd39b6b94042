#include "ZTONVIF/DeviceFinder.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTONVIF/ONVIFLog.hpp"
#include "ZTONVIF/ONVIFParsing.hpp"
#include "ZTONVIF/ONVIFRequests.hpp"
#include "ZTRTSP/RTSPClient.hpp"

namespace zt {

namespace {

using tcp = asio::ip::tcp;
using OpenPort = NetworkScanner::OpenPort;
using Milliseconds = std::chrono::milliseconds;

constexpr std::string_view rtspVersion = "RTSP/1.0";
constexpr std::size_t replyMinimum = 8;
constexpr std::size_t replyMaximum = 512;

bool isCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

Milliseconds probeTimeout(BootClock::duration remaining) {
    return std::min(std::chrono::duration_cast<Milliseconds>(remaining), DeviceFinder::probeLimit);
}

// What one run has found so far; shared by its branches and classifications.
class Results {
  public:
    explicit Results(AsyncStream<FoundCamera>::Continuation out) : out_(std::move(out)) {}

    bool isONVIFHost(const std::string& host) const {
        std::lock_guard lock(onvifMutex_);
        return onvifHosts_.contains(host);
    }

    // Reports an ONVIF camera unless its host was reported already.
    void reportONVIF(FoundCamera camera) {
        bool inserted = false;
        {
            std::lock_guard lock(onvifMutex_);
            inserted = onvifHosts_.insert(camera.host).second;
        }
        if (!inserted) return;
        onvif_detail::log().debug("found ONVIF camera {} ({})", priv(camera.host),
                                  camera.source == FoundCamera::Source::multicast ? "multicast" : "scan");
        out_.yield(std::move(camera));
    }

    // The first port whose RTSP probe succeeded stays.
    void recordRTSP(const std::string& host, std::uint16_t port) {
        std::lock_guard lock(rtspMutex_);
        rtspHosts_.emplace(host, port);
    }

    // The RTSP-only hosts in ascending host text, then the end of the stream.
    void finish() {
        std::unordered_set<std::string> onvif;
        {
            std::lock_guard lock(onvifMutex_);
            onvif = onvifHosts_;
        }
        std::map<std::string, std::uint16_t> rtsp;
        {
            std::lock_guard lock(rtspMutex_);
            rtsp = rtspHosts_;
        }
        std::size_t rtspOnly = 0;
        for (const auto& [host, port] : rtsp) {
            if (onvif.contains(host)) continue;
            ++rtspOnly;
            out_.yield(FoundCamera{
                host, FoundCamera::Kind::rtspOnly(port), FoundCamera::Source::scan, {}, {}, {}, {}});
        }
        onvif_detail::log().info("discovery found {} ONVIF and {} RTSP-only cameras", onvif.size(), rtspOnly);
        out_.finish();
    }

  private:
    AsyncStream<FoundCamera>::Continuation out_;
    mutable std::mutex onvifMutex_;
    std::unordered_set<std::string> onvifHosts_;
    mutable std::mutex rtspMutex_;
    std::map<std::string, std::uint16_t> rtspHosts_;  // ordered by host text
};

// The running classifications of a scan branch, all on the branch's strand.
class ClassificationGroup : public std::enable_shared_from_this<ClassificationGroup> {
  public:
    explicit ClassificationGroup(asio::any_io_executor strand) : strand_(strand), wake_(strand) {}

    std::size_t running() const { return signals_.size(); }

    void spawn(asio::awaitable<void> body) {
        const std::uint64_t id = nextID_++;
        // Kept by the completion handler: the signal outlives the operation it cancels.
        auto signal = std::make_shared<asio::cancellation_signal>();
        signals_.emplace(id, signal);
        asio::co_spawn(strand_, std::move(body),
                       asio::bind_cancellation_slot(
                           signal->slot(), [self = shared_from_this(), id, signal](std::exception_ptr) {
                               self->signals_.erase(id);
                               self->wake_.cancel();
                           }));
    }

    // Until fewer than limit run; false when the caller was cancelled meanwhile.
    asio::awaitable<bool> waitUntilBelow(std::size_t limit, asio::cancellation_state caller) {
        while (running() >= limit) {
            co_await waitForChange();
            if (isCancelled(caller)) co_return false;
        }
        co_return true;
    }

    // Until none runs; a cancelled caller cancels the running ones first.
    asio::awaitable<void> waitAll(asio::cancellation_state caller) {
        bool cancelledChildren = false;
        while (running() > 0) {
            if (!cancelledChildren && isCancelled(caller)) {
                cancelledChildren = true;
                cancelAll();
                continue;
            }
            co_await waitForChange();
        }
    }

  private:
    asio::awaitable<void> waitForChange() {
        wake_.expires_at(asio::steady_timer::time_point::max());
        auto wait = wake_.async_wait(useAwaitableTuple);
        co_await std::move(wait);
    }

    void cancelAll() {
        std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
        for (const auto& [id, signal] : signals_) signals.push_back(signal);
        for (const auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
    }

    asio::any_io_executor strand_;
    asio::steady_timer wake_;
    std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> signals_;
    std::uint64_t nextID_ = 0;
};

// One open port: ONVIF first (RTSP over TLS on 7441), else plain RTSP.
asio::awaitable<void> classify(OpenPort target, asio::any_io_executor executor,
                               std::shared_ptr<Results> results, std::shared_ptr<Clock> clock,
                               BootClock::time_point deadline) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (results->isONVIFHost(target.host)) co_return;
    auto remaining = deadline - clock->now();
    if (remaining <= BootClock::duration::zero()) co_return;

    if (target.port == DeviceFinder::rtspsPort) {
        auto probe = DeviceFinder::speaksRTSPS(target, probeTimeout(remaining), clock);
        const bool rtsps = co_await std::move(probe);
        if (rtsps) results->recordRTSP(target.host, target.port);
        co_return;
    }

    auto url = DeviceFinder::deviceServiceURL(target.host, target.port);
    if (!url) co_return;
    ONVIFClient::Configuration configuration;
    // The whole request may take twice this, which still ends by the deadline.
    configuration.requestTimeout =
        std::min(std::chrono::duration_cast<Milliseconds>(remaining / 2), DeviceFinder::probeLimit);
    auto client = ONVIFClient::create(executor, *url, std::nullopt, std::nullopt, configuration, clock);
    auto check = DeviceFinder::isONVIF(std::move(client));
    const bool onvif = co_await std::move(check);
    if (isCancelled(cancellation)) co_return;
    if (onvif) {
        results->reportONVIF(FoundCamera{
            target.host, FoundCamera::Kind::onvif(*url), FoundCamera::Source::scan, {}, {}, {}, {}});
        co_return;
    }

    remaining = deadline - clock->now();
    if (remaining <= BootClock::duration::zero()) co_return;
    auto probe = DeviceFinder::speaksRTSP(target, probeTimeout(remaining), clock);
    const bool rtsp = co_await std::move(probe);
    if (rtsp) results->recordRTSP(target.host, target.port);
}

asio::awaitable<void> multicastBranch(DeviceFinder finder, asio::any_io_executor executor,
                                      std::shared_ptr<Results> results) {
    auto answers =
        WSDiscovery::probe(executor, finder.multicastTimeout, finder.multicastDestination, finder.clock);
    for (;;) {
        auto next = answers.asyncNext(useAwaitableTuple);
        auto [error, device] = co_await std::move(next);
        if (error || !device) break;
        auto host = device->host();
        // No usable service address: nothing to hand to the ONVIF client.
        if (!host || host->empty()) continue;
        results->reportONVIF(FoundCamera{*host, FoundCamera::Kind::onvif(device->serviceURLs.front()),
                                         FoundCamera::Source::multicast, device->name, device->hardware,
                                         device->endpoint, device->responder});
    }
}

asio::awaitable<void> scanBranch(DeviceFinder finder, asio::any_io_executor executor,
                                 std::shared_ptr<Results> results,
                                 std::function<void()> onLocalNetworkDenied) {
    co_await asio::this_coro::throw_if_cancelled(false);
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    const std::shared_ptr<Clock> clock = finder.clock;
    finder.scanner.clock = clock;
    const auto deadline = clock->now() + finder.scanner.deadline;
    const auto limit = static_cast<std::size_t>(
        std::clamp(finder.scanner.concurrency, 1, DeviceFinder::maximumClassifications));
    std::vector<std::string> targets = finder.hosts ? *finder.hosts : NetworkScanner::localSubnets();

    asio::any_io_executor strand = co_await asio::this_coro::executor;
    auto group = std::make_shared<ClassificationGroup>(strand);
    {
        auto sweep = finder.scanner.scan(executor, std::move(targets), std::move(onLocalNetworkDenied));
        for (;;) {
            auto next = sweep.asyncNext(useAwaitableTuple);
            auto [error, open] = co_await std::move(next);
            if (error || !open) break;
            auto slot = group->waitUntilBelow(limit, cancellation);
            const bool free = co_await std::move(slot);
            if (!free || isCancelled(cancellation) || clock->now() >= deadline) break;
            group->spawn(classify(std::move(*open), executor, results, clock, deadline));
        }
        // Leaving the sweep's stream here cancels the sweep.
    }
    auto all = group->waitAll(cancellation);
    co_await std::move(all);
}

asio::awaitable<void> runDiscovery(DeviceFinder finder, asio::any_io_executor executor,
                                   std::shared_ptr<Results> results,
                                   std::function<void()> onLocalNetworkDenied) {
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
        auto multicast = multicastBranch(finder, executor, results);
        auto scan = scanBranch(finder, executor, results, std::move(onLocalNetworkDenied));
        co_await (std::move(multicast) && std::move(scan));
    } catch (const std::exception& error) {
        onvif_detail::log().debug("discovery run ended early: {}", error.what());
    }
    results->finish();
}

asio::awaitable<bool> optionsExchange(OpenPort target) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto resolve = resolver.async_resolve(target.host, std::to_string(target.port), useAwaitableTuple);
    auto [resolveError, endpoints] = co_await std::move(resolve);
    if (resolveError) co_return false;
    tcp::socket socket(executor);
    auto connect = asio::async_connect(socket, endpoints, useAwaitableTuple);
    auto [connectError, endpoint] = co_await std::move(connect);
    (void)endpoint;
    if (connectError) co_return false;
    const std::string request = DeviceFinder::optionsRequest(target);
    // A failed send shows as a failed receive.
    auto send = asio::async_write(socket, asio::buffer(request), useAwaitableTuple);
    co_await std::move(send);
    std::array<char, replyMaximum> reply{};
    auto receive = asio::async_read(socket, asio::buffer(reply), asio::transfer_at_least(replyMinimum),
                                    useAwaitableTuple);
    auto [receiveError, received] = co_await std::move(receive);
    (void)receiveError;
    co_return received >= replyMinimum&& std::string_view(reply.data(), replyMinimum) == rtspVersion;
}

}  // namespace

AsyncStream<FoundCamera> DeviceFinder::cameras(asio::any_io_executor executor,
                                               std::function<void()> onLocalNetworkDenied) const {
    auto made = AsyncStream<FoundCamera>::make(AsyncStream<FoundCamera>::Buffering::unbounded());
    auto results = std::make_shared<Results>(made.continuation);
    SerialQueue queue(executor, "app.zentaro.finder");
    DeviceFinder finder = *this;
    if (!finder.clock) finder.clock = Clock::system();
    Task run = Task::spawn(queue, runDiscovery(std::move(finder), executor, std::move(results),
                                               std::move(onLocalNetworkDenied)));
    made.continuation.onTermination([run](AsyncStreamTermination why) {
        if (why == AsyncStreamTermination::cancelled) run.cancel();
    });
    return std::move(made.stream);
}

AsyncStream<FoundCamera> DeviceFinder::cameras(std::function<void()> onLocalNetworkDenied) const {
    return cameras(ThreadPool::shared().executor(), std::move(onLocalNetworkDenied));
}

asio::awaitable<bool> DeviceFinder::isONVIF(std::shared_ptr<ONVIFClient> client) {
    try {
        auto call = client->call(client->deviceURL(), std::string(ONVIFBody::getSystemDateAndTime), false);
        co_await std::move(call);
        co_return true;
    } catch (const ONVIFError& error) {
        switch (error.kind()) {
            case ONVIFError::Kind::fault:
            case ONVIFError::Kind::notAuthorized:
            case ONVIFError::Kind::insecureAuthenticationRefused:
                co_return true;
            default:
                co_return false;
        }
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<bool> DeviceFinder::speaksRTSP(OpenPort target, Milliseconds timeout,
                                               std::shared_ptr<Clock> clock) {
    if (target.port == 0) co_return false;
    // The probe's own queue: its connection and its timeout race there.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    SerialQueue queue(executor, std::string(probeQueueLabel));
    // The loser of the race is cancelled, the exchange with its connection.
    auto body = [](OpenPort target, Milliseconds timeout,
                   std::shared_ptr<Clock> clock) -> asio::awaitable<bool> {
        co_return co_await withTimeout(optionsExchange(std::move(target)), timeout, std::move(clock));
    };
    try {
        auto probe = queue.run(body(std::move(target), timeout, clock ? std::move(clock) : Clock::system()));
        co_return co_await std::move(probe);
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<bool> DeviceFinder::speaksRTSPS(OpenPort target, Milliseconds timeout,
                                                std::shared_ptr<Clock> clock) {
    RTSPClient::Configuration configuration;
    configuration.userAgent = "Zentaro/0.1";
    configuration.connectTimeout = timeout / 2;
    configuration.requestTimeout = timeout / 4;
    configuration.dataTimeout = std::chrono::seconds(10);
    auto client = RTSPClient::create(RTSPURL(true, target.host, target.port, "/"), std::nullopt,
                                     configuration, std::nullopt, clock ? std::move(clock) : Clock::system());
    bool answered = false;
    try {
        auto describe = client->describe();
        co_await std::move(describe);
        answered = true;
    } catch (const RTSPClient::Failure& failure) {
        // Any RTSP status, a login prompt included, shows an RTSP server behind the TLS.
        answered = failure.kind() == RTSPClient::Failure::Kind::status ||
                   failure.kind() == RTSPClient::Failure::Kind::credentialsRequired;
    } catch (const std::exception&) {
    }
    client->teardown();  // hops onto the client's queue
    co_return answered;
}

std::optional<URL> DeviceFinder::deviceServiceURL(std::string_view host, std::uint16_t port) {
    const std::string text = fmt::format("http://{}:{}/onvif/device_service", host, port);
    auto parsed = boost::urls::parse_uri(text);
    // The parser also takes texts whose authority is not the host and port we meant ("fe80::1:80").
    if (!parsed || parsed->encoded_host() != host || !parsed->has_port() || parsed->port_number() != port) {
        return std::nullopt;
    }
    return URL(*parsed);
}

std::string DeviceFinder::optionsRequest(const OpenPort& target) {
    return fmt::format("OPTIONS rtsp://{}:{}/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Zentaro\r\n\r\n",
                       target.host, target.port);
}

}  // namespace zt
