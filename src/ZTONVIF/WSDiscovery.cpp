/*
 * Finds ONVIF cameras on the local network by sending a WS-Discovery Probe over UDP and turning
 * the replies into a stream of devices. probe() sets up the socket and a task on a serial queue;
 * the task sends, waits and passes each datagram through parseProbeMatches(), which hands the
 * ProbeMatch elements to device(). The message ID made at the start ties the stages together: it
 * goes out in both sends and is compared with RelatesTo in the replies. Parsing keeps no state, so
 * one bad datagram costs only its own devices. The rest turns scope text into names and hashes a
 * device.
 */
#include "ZTONVIF/WSDiscovery.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTONVIF/ONVIFParsing.hpp"
#include "ZTONVIF/SOAPTransport.hpp"

namespace zt {

namespace {

using udp = asio::ip::udp;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
    // The pieces are copies, because device() passes in temporary text that is gone before its
    // loop reads them.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Gives nothing for a broken escape or for bytes that are not UTF-8, and leaves the fallback to
// the caller. "Front%20Door" becomes "Front Door"; "50%" fails because two digits must follow the
// sign.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The cast matters: isxdigit is undefined for a negative char. Having checked both digits,
        // the stoi below cannot throw.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    // Checked once at the end, since one character may span several escapes, as in "%C3%A9".
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

constexpr std::string_view probeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope "
    "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><e:Header><w:MessageID>";
constexpr std::string_view probeTail =
    "</w:MessageID><w:To "
    "e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To><w:Action "
    "e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></"
    "e:Header><e:Body>"
    "<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body></e:Envelope>";

}  // namespace

std::optional<std::string> DiscoveredDevice::host() const {
    if (serviceURLs.empty()) return std::nullopt;
    return onvif_detail::hostText(serviceURLs.front());
}

std::string WSDiscovery::makeMessageID() {
    return "urn:uuid:" + text::toLower(UUID::random().toString());
}

// messageID goes in unescaped, so it must hold no XML markup; what makeMessageID() returns fits.
Bytes WSDiscovery::probeMessage(std::string_view messageID) {
    // Joined as text first: GCC 12 at -O3 misreads three inserts after a reserve as an overflow.
    std::string text;
    text.reserve(probeHead.size() + messageID.size() + probeTail.size());
    text.append(probeHead).append(messageID).append(probeTail);
    return Bytes(text.begin(), text.end());
}

std::optional<std::string> WSDiscovery::scopeValue(std::string_view key,
                                                   const std::vector<std::string>& scopes) {
    // The closing slash makes the key match whole: "name" does not pick up a scope under "names/".
    // The first scope that matches wins, and the comparison is case-sensitive.
    const std::string prefix = std::string(scopePrefix) + std::string(key) + "/";
    for (const auto& scope : scopes) {
        if (!scope.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(scope).substr(prefix.size());
        if (auto decoded = percentDecoded(rest)) return decoded;
        // A value that cannot be decoded is still returned as sent, so nullopt means that no scope
        // has this key.
        return std::string(rest);
    }
    return std::nullopt;
}

std::optional<DiscoveredDevice> WSDiscovery::device(const XMLTree& probeMatch) {
    auto endpoint = probeMatch.textAt({"EndpointReference", "Address"});
    if (!endpoint) return std::nullopt;
    DiscoveredDevice d;
    d.endpoint = std::move(*endpoint);
    for (const auto& piece : splitAtSpaces(probeMatch.textAt({"XAddrs"}).value_or(""))) {
        auto url = ONVIFParsing::parseURL(piece);
        if (!url) continue;
        // One ProbeMatch may list several addresses; those that do not parse or have another
        // scheme are dropped without losing the device.
        if (url->scheme() == "http" || url->scheme() == "https") d.serviceURLs.push_back(std::move(*url));
    }
    // Keeps the rule that serviceURLs is never empty for parsed devices.
    if (d.serviceURLs.empty()) return std::nullopt;
    d.scopes = splitAtSpaces(probeMatch.textAt({"Scopes"}).value_or(""));
    d.name = scopeValue("name", d.scopes);
    d.hardware = scopeValue("hardware", d.scopes);
    return d;
}

std::vector<DiscoveredDevice> WSDiscovery::parseProbeMatches(ByteView datagram,
                                                             std::optional<std::string_view> relatesTo) {
    std::vector<DiscoveredDevice> out;
    auto tree = XMLTree::parse(datagram);
    if (!tree) return out;
    if (relatesTo) {
        auto related = tree->textAt({"Header", "RelatesTo"});
        // A reply to some other probe is dropped whole, but one that carries no RelatesTo is
        // accepted.
        if (related && *related != *relatesTo) return out;
    }
    for (const XMLTree* match : tree->descendants("ProbeMatch")) {
        if (auto d = device(*match)) out.push_back(std::move(*d));
    }
    return out;
}

AsyncStream<DiscoveredDevice> WSDiscovery::probe(asio::any_io_executor executor,
                                                 std::chrono::milliseconds timeout, Destination destination,
                                                 std::shared_ptr<Clock> clock) {
    if (!clock) clock = Clock::system();
    auto made = AsyncStream<DiscoveredDevice>::make(AsyncStream<DiscoveredDevice>::Buffering::unbounded());
    AsyncStream<DiscoveredDevice> stream = std::move(made.stream);
    auto continuation = made.continuation;
    SerialQueue queue(executor, std::string(queueLabel));
    // The socket is never bound: the first send makes the system pick a local port, and unicast
    // replies come back to it.
    auto socket = std::make_shared<udp::socket>(queue.executor());
    ErrorCode openError;
    socket->open(udp::v4(), openError);
    ErrorCode ignored;
    if (!openError) socket->set_option(asio::ip::multicast::hops(multicastTTL), ignored);
    ErrorCode addressError;
    // Takes a literal IPv4 address and does no name lookup, so a host name ends the stream at
    // once.
    auto address = asio::ip::make_address_v4(destination.host, addressError);
    // Without a socket there is nothing to wait for: the stream ends at once.
    if (openError || addressError) {
        continuation.finish();
        return stream;
    }
    const udp::endpoint target(address, destination.port);
    const std::string messageID = makeMessageID();
    // Shared with the task because asio::buffer does not own its bytes, which must last through
    // both sends. Reusing the message keeps one ID valid for replies to either.
    auto message = std::make_shared<const Bytes>(probeMessage(messageID));

    Task task = Task::spawn(
        queue, [socket, target, messageID, message, timeout, continuation, clock]() -> asio::awaitable<void> {
            const auto start = clock->now();
            const auto deadline = start + timeout;
            const auto resendAt = start + repeatDelay;
            bool resent = false;
            std::unordered_set<std::string> seen;
            co_await socket->async_send_to(asio::buffer(*message), target, useAwaitableTuple);
            for (;;) {
                auto cs = co_await asio::this_coro::cancellation_state;
                if (cs.cancelled() != asio::cancellation_type::none) break;
                const auto now = clock->now();
                // Tested before the resend, so a timeout of 200 ms ends the probe without a second
                // send at 300 ms.
                if (now >= deadline) break;
                if (!resent && now >= resendAt) {
                    resent = true;
                    co_await socket->async_send_to(asio::buffer(*message), target, useAwaitableTuple);
                    continue;
                }
                // With a timeout of 5000 ms the first waits end by 300 ms for the resend, and
                // later ones by 5000 ms.
                const auto wake = resent ? deadline : std::min(resendAt, deadline);
                Bytes buffer(receiveBuffer, 0);
                udp::endpoint sender;
                auto receive = socket->async_receive_from(asio::buffer(buffer), sender, useAwaitableTuple);
                auto sleep = clock->sleepUntil(wake);
                // Whichever finishes first cancels the other, and both have ended before this
                // resumes, so buffer and sender are no longer in use. Index 1 means the sleep won;
                // the loop then looks at the clock again.
                auto result = co_await (std::move(receive) || std::move(sleep));
                if (result.index() == 1) continue;
                auto [error, n] = std::get<0>(result);
                if (error || n == 0) {
                    // Nothing to read now; wait for the next deadline instead of spinning.
                    if (error && error != asio::error::operation_aborted) {
                        try {
                            co_await clock->sleepUntil(wake);
                        } catch (const boost::system::system_error&) {
                            break;  // cancelled
                        }
                    }
                    continue;
                }
                for (auto& d : parseProbeMatches(ByteView(buffer.data(), n), messageID)) {
                    d.responder = sender.address().to_string();
                    // A device may answer both sends, so the endpoint decides whether it is new.
                    // insert() copies the endpoint before the device is moved away.
                    if (seen.insert(d.endpoint).second) continuation.yield(std::move(d));
                }
            }
            ErrorCode ignored;
            socket->close(ignored);
            continuation.finish();
        });
    // Ending the stream early cancels the task, which then leaves its loop and closes the socket.
    continuation.onTermination([task] { task.cancel(); });
    return stream;
}

}  // namespace zt

// responder is left out although equality compares it: equal devices still hash alike, and those
// differing only there collide.
std::size_t std::hash<zt::DiscoveredDevice>::operator()(const zt::DiscoveredDevice& d) const noexcept {
    std::size_t h = std::hash<std::string>{}(d.endpoint);
    auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (const auto& u : d.serviceURLs) mix(std::hash<std::string_view>{}(u.buffer()));
    for (const auto& s : d.scopes) mix(std::hash<std::string>{}(s));
    mix(std::hash<std::string>{}(d.name.value_or("\x01")));
    mix(std::hash<std::string>{}(d.hardware.value_or("\x01")));
    return h;
}
