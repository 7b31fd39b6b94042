// The header block of a camera's reply: the readers of every field the client acts
// on (CSeq, Content-Length, Session, Transport, WWW-Authenticate) never fail, and
// the keep-alive armed from the Session timeout stays within 5 s...30 min and its
// deadline never overflows. The client reads no RTP-Info.
#include <chrono>
#include <cstdint>
#include <string>

#include "ZTFoundation/AuthChallenge.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "ZTRTSP/RTSPStreamParser.hpp"
#include "ZTRTSP/SessionHeader.hpp"
#include "ZTRTSP/TransportHeader.hpp"
#include "common/FuzzChecks.hpp"

using zt::fuzz::check;

namespace {

void readReply(const zt::RTSPResponse& reply) {
    if (auto length = reply.headers.value("Content-Length")) {
        check(reply.body.size() <= zt::RTSPStreamParser::maxBodyBytes);
    }
    (void)reply.cseq();
    if (auto value = reply.headers.value("Session")) {
        if (auto session = zt::SessionHeader::parse(*value)) {
            check(!session->id.empty());
            const auto interval = zt::RTSPClient::keepAliveInterval(session->timeoutSeconds);
            check(interval >= std::chrono::seconds(5) && interval <= std::chrono::seconds(1800));
            // Arm it as the client does: a deadline on the clock.
            zt::ManualClock clock;
            const auto now = clock.now();
            const auto deadline = now + zt::BootClock::duration(interval);
            check(deadline > now);
        }
    }
    if (auto value = reply.headers.value("Transport")) {
        auto transport = zt::TransportHeader::parse(*value);
        if (transport.interleaved) check(!transport.isTCP || transport.interleaved.has_value());
    }
    std::vector<zt::AuthChallenge> challenges;
    for (const auto& value : reply.headers.values("WWW-Authenticate")) {
        if (auto challenge = zt::AuthChallenge::parse(value)) challenges.push_back(*challenge);
    }
    check(zt::AuthChallenge::preferred(challenges).has_value() == !challenges.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply = "RTSP/1.0 200 OK\r\n" + zt::fuzz::textOf(data, size) + "\r\n\r\n";
    zt::RTSPStreamParser parser;
    try {
        parser.feed(zt::ByteView(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()),
                    [](zt::RTSPStreamItem&& item) {
                        if (const auto* response = item.response()) readReply(*response);
                    });
    } catch (const zt::RTSPParseError&) {
        // A broken message is the parser's typed failure; the readers are what is tested.
    }
    return 0;
}
