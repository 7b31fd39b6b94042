#include "ZTONVIF/SOAPTransport.hpp"

#include <algorithm>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "ZTFoundation/AuthChallenge.hpp"
#include "ZTFoundation/Authenticator.hpp"
#include "ZTFoundation/Credentials.hpp"
#include "ZTFoundation/DigestAuth.hpp"
#include "ZTFoundation/Secrets.hpp"

namespace zt::onvif_detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t headerLimit = 64 * 1024;

struct Outcome {
    SOAPExchange exchange;
    std::vector<AuthChallenge> challenges;
};

// The idle limit of one exchange, moved on by every step; the watchdog reads it on the
// same queue the exchange runs on.
struct IdleLimit {
    std::shared_ptr<Clock> clock;
    BootClock::duration limit;
    BootClock::time_point until;

    void restart() { until = clock->now() + limit; }
};

SOAPExchange transportFailure(const boost::system::error_code& ec) {
    SOAPExchange e;
    if (ec == beast::error::timeout) {
        e.failure = SOAPExchange::Failure::timeout;
    } else {
        e.failure = SOAPExchange::Failure::transport;
        e.description = ec == http::error::body_limit     ? std::string("reply too large")
                        : ec == http::error::header_limit ? std::string("reply header too large")
                                                          : ec.message();
    }
    return e;
}

// One request and its reply on a fresh connection. The idle limit restarts with every step
// and with every read from the socket, so a reply that keeps arriving, however slowly, is
// only ended by the overall deadline (a header read whole would get one idle limit in all).
template <class Stream>
asio::awaitable<Outcome> roundTrip(Stream& stream,
                                   const http::request<http::vector_body<std::uint8_t>>& request,
                                   const SOAPRequest& params, IdleLimit& idle) {
    idle.restart();
    auto [writeError, written] = co_await http::async_write(stream, request, useAwaitableTuple);
    (void)written;
    if (writeError) co_return Outcome{transportFailure(writeError), {}};

    constexpr std::size_t readSize = 16 * 1024;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(headerLimit);
    parser.body_limit(params.maximumReplyBytes);
    while (!parser.is_done()) {
        idle.restart();
        auto [readError, n] = co_await stream.async_read_some(buffer.prepare(readSize), useAwaitableTuple);
        beast::error_code parseError;
        if (readError == asio::error::eof) {
            // A reply without a length ends with the connection; anything else is cut short.
            if (!parser.got_some()) co_return Outcome{transportFailure(http::error::end_of_stream), {}};
            parser.put_eof(parseError);
            if (parseError) co_return Outcome{transportFailure(parseError), {}};
            break;
        }
        if (readError) co_return Outcome{transportFailure(readError), {}};
        buffer.commit(n);
        while (buffer.size() > 0 && !parser.is_done()) {
            const std::size_t used = parser.put(buffer.data(), parseError);
            buffer.consume(used);
            if (parseError == http::error::need_more) break;
            if (parseError) co_return Outcome{transportFailure(parseError), {}};
            if (used == 0) break;
        }
    }
    auto& response = parser.get();
    Outcome outcome;
    outcome.exchange.status = static_cast<int>(response.result_int());
    if (response.result() == http::status::unauthorized) {
        for (auto it = response.find(http::field::www_authenticate);
             it != response.end() && it->name() == http::field::www_authenticate; ++it) {
            if (auto c = AuthChallenge::parse(it->value())) outcome.challenges.push_back(std::move(*c));
        }
    }
    outcome.exchange.body = std::move(response.body());
    co_return outcome;
}

asio::awaitable<Outcome> sendOnce(const SOAPRequest& params, const std::optional<std::string>& authorization,
                                  IdleLimit& idle) {
    auto executor = co_await asio::this_coro::executor;
    const bool secure = params.url.scheme_id() == boost::urls::scheme::https;
    const std::string host(params.url.encoded_host_address());
    const std::string port = params.url.has_port() ? std::string(params.url.port()) : (secure ? "443" : "80");

    http::request<http::vector_body<std::uint8_t>> request{http::verb::post,
                                                           std::string(params.url.encoded_target()), 11};
    if (request.target().empty()) request.target("/");
    request.set(http::field::host, std::string(params.url.encoded_host_and_port()));
    request.set(http::field::content_type, "application/soap+xml; charset=utf-8");
    if (authorization) request.set(http::field::authorization, *authorization);
    request.body() = params.body;
    request.prepare_payload();

    tcp::resolver resolver(executor);
    auto [resolveError, endpoints] = co_await resolver.async_resolve(host, port, useAwaitableTuple);
    if (resolveError) co_return Outcome{transportFailure(resolveError), {}};

    if (!secure) {
        beast::tcp_stream stream(executor);
        idle.restart();
        auto [connectError, ep] = co_await stream.async_connect(endpoints, useAwaitableTuple);
        (void)ep;
        if (connectError) co_return Outcome{transportFailure(connectError), {}};
        co_return co_await roundTrip(stream, request, params, idle);
    }

    // Server trust is the platform's default: the system's roots and the host name.
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    if (params.trustedCertificatePEM) {
        ErrorCode ignored;
        context.add_certificate_authority(asio::buffer(*params.trustedCertificatePEM), ignored);
    }
    context.set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    beast::ssl_stream<beast::tcp_stream> stream(executor, context);
    stream.set_verify_callback(ssl::host_name_verification(host));
    // Server name indication carries names only, never addresses (RFC 6066).
    if (params.url.host_type() == boost::urls::host_type::name) {
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    }
    idle.restart();
    auto [connectError, ep] =
        co_await beast::get_lowest_layer(stream).async_connect(endpoints, useAwaitableTuple);
    (void)ep;
    if (connectError) co_return Outcome{transportFailure(connectError), {}};
    idle.restart();
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, useAwaitableTuple);
    if (handshakeError) co_return Outcome{transportFailure(handshakeError), {}};
    co_return co_await roundTrip(stream, request, params, idle);
}

asio::awaitable<SOAPExchange> exchange(SOAPRequest params, IdleLimit& idle) {
    const bool secure = params.url.scheme_id() == boost::urls::scheme::https;
    const bool haveCredentials = params.username.has_value() && params.password.has_value();
    // Named, not a temporary inside the co_await (g++ 12 destroys those twice).
    const std::optional<std::string> noAuthorization;
    Outcome outcome = co_await sendOnce(params, noAuthorization, idle);
    if (outcome.exchange.failure != SOAPExchange::Failure::none || outcome.challenges.empty()) {
        co_return std::move(outcome.exchange);
    }
    SOAPExchange refused;
    if (!haveCredentials) {
        refused.failure = SOAPExchange::Failure::rejected;
        co_return refused;
    }
    const std::string target =
        params.url.encoded_target().empty() ? "/" : std::string(params.url.encoded_target());
    // Digest we can compute truthfully first, then Basic; anything else leaves the 401 standing.
    auto chosen = AuthChallenge::preferred(outcome.challenges);
    const bool digestWeCanAnswer = chosen && chosen->scheme == AuthChallenge::Scheme::digest &&
                                   digest::algorithmNamed(chosen->parameter("algorithm"));
    if (chosen && chosen->scheme == AuthChallenge::Scheme::basic) {
        if (!secure) {
            // The password would cross the network in the clear.
            refused.failure = SOAPExchange::Failure::basicRefused;
            co_return refused;
        }
    } else if (!digestWeCanAnswer) {
        co_return std::move(outcome.exchange);
    }
    Authenticator authenticator(*chosen, Credentials{*params.username, *params.password});
    const std::optional<std::string> authorization = authenticator.authorization("POST", target);
    Outcome second = co_await sendOnce(params, authorization, idle);
    if (second.exchange.failure == SOAPExchange::Failure::none && !second.challenges.empty()) {
        // Challenged again after our one answer: the credentials were refused.
        refused.failure = SOAPExchange::Failure::rejected;
        co_return refused;
    }
    co_return std::move(second.exchange);
}

// Ends once the idle limit or the whole exchange's deadline has passed.
asio::awaitable<void> watchdog(const IdleLimit& idle, BootClock::time_point deadline) {
    for (;;) {
        co_await idle.clock->sleepUntil(std::min(idle.until, deadline));
        const auto now = idle.clock->now();
        if (now >= idle.until || now >= deadline) co_return;
    }
}

}  // namespace

std::optional<std::string> hostText(const URL& url) {
    if (!url.has_authority()) return std::nullopt;
    return std::string(url.encoded_host_address());
}

SOAPRequest::SOAPRequest(SOAPRequest&& other) noexcept
    : url(std::move(other.url)),
      body(std::move(other.body)),
      username(std::move(other.username)),
      password(std::move(other.password)),
      idleTimeout(other.idleTimeout),
      clock(std::move(other.clock)),
      maximumReplyBytes(other.maximumReplyBytes),
      trustedCertificatePEM(std::move(other.trustedCertificatePEM)) {
    if (other.password) wipe(*other.password);  // a short password's characters stay where it was
}

SOAPRequest::~SOAPRequest() {
    if (password) wipe(*password);
}

asio::awaitable<SOAPExchange> postSOAP(SOAPRequest request) {
    auto clock = request.clock ? request.clock : Clock::system();
    const auto start = clock->now();
    IdleLimit idle{clock, request.idleTimeout, start + request.idleTimeout};
    auto work = exchange(std::move(request), idle);
    auto watch = watchdog(idle, start + 2 * idle.limit);
    SOAPExchange failed;
    try {
        auto result = co_await (std::move(work) || std::move(watch));
        if (result.index() == 0) co_return std::get<0>(std::move(result));
        failed.failure = SOAPExchange::Failure::timeout;
    } catch (const boost::system::system_error&) {
        // Both ended by the caller's cancellation.
        failed.failure = SOAPExchange::Failure::transport;
        failed.description = "cancelled";
    }
    co_return failed;
}

}  // namespace zt::onvif_detail
