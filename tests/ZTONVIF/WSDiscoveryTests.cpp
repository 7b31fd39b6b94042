#include "ZTONVIF/WSDiscovery.hpp"

#include <gtest/gtest.h>

#include "support/CoroutineLoop.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ZTFoundation/TextUtil.hpp"
#include "support/onvif/FakeDiscoveryResponder.hpp"
#include "support/onvif/RecordedDevices.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::FakeDiscoveryResponder;

std::string probeTemplate() {
    std::ifstream in(test::onvifFixtures() / "agsh-onvif-mockup" / "Probe.xml");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string answer(std::string_view serviceURI, std::string_view endpoint = "") {
    std::string t = probeTemplate();
    auto replace = [&](std::string_view from, std::string_view to) {
        if (auto at = t.find(from); at != std::string::npos) t.replace(at, from.size(), to);
    };
    replace("SERVICE_URI", serviceURI);
    if (!endpoint.empty()) replace("uuid:c9790c3a-701b-464d-a189-0060351c8ada", endpoint);
    return t;
}

ByteView bytes(const std::string& s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(WSDiscoveryTest, ProbeMessageIsExact) {
    const std::string id = "urn:uuid:01234567-89ab-cdef-0123-456789abcdef";
    Bytes probe = WSDiscovery::probeMessage(id);
    std::string text(probe.begin(), probe.end());
    EXPECT_EQ(probe.size(), 634u);
    EXPECT_EQ(text.find(id), 291u);
    EXPECT_TRUE(
        text.ends_with("<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body>"
                       "</e:Envelope>"));
    auto tree = XMLTree::parse(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->textAt({"Header", "MessageID"}), id);
    EXPECT_EQ(tree->textAt({"Action"}), "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
    auto made = WSDiscovery::makeMessageID();
    EXPECT_EQ(made.size(), 45u);
    EXPECT_TRUE(made.starts_with("urn:uuid:"));
    EXPECT_EQ(made, text::toLower(made));
}

TEST(WSDiscoveryTest, ProbeMatchesAreReadFromTheRecordedTemplate) {
    std::string a = answer("http://192.168.1.5/onvif/device_service http://[fe80::1]/onvif/device_service");
    std::string t = a;
    t.replace(t.find("RELATES_TO"), 10, "urn:uuid:x");
    auto devices = WSDiscovery::parseProbeMatches(bytes(t), "urn:uuid:x");
    ASSERT_EQ(devices.size(), 1u);
    const auto& d = devices[0];
    EXPECT_EQ(d.endpoint, "uuid:c9790c3a-701b-464d-a189-0060351c8ada");
    ASSERT_EQ(d.serviceURLs.size(), 2u);
    EXPECT_EQ(d.host(), "192.168.1.5");
    EXPECT_EQ(d.name, "PREDATOR");
    EXPECT_EQ(d.hardware, "HD_PREDATOR");
    EXPECT_EQ(d.scopes.size(), 7u);
    EXPECT_EQ(std::hash<DiscoveredDevice>{}(d), std::hash<DiscoveredDevice>{}(devices[0]));
    // An answer to another probe is ignored; one without RelatesTo is accepted.
    EXPECT_TRUE(WSDiscovery::parseProbeMatches(bytes(t), "urn:uuid:other").empty());
    std::string noRelates = a;
    noRelates.erase(noRelates.find("<wsa:RelatesTo>"),
                    std::string("<wsa:RelatesTo>RELATES_TO</wsa:RelatesTo>").size());
    EXPECT_EQ(WSDiscovery::parseProbeMatches(bytes(noRelates), "urn:uuid:x").size(), 1u);
    EXPECT_EQ(WSDiscovery::parseProbeMatches(bytes(a), std::nullopt).size(), 1u);
}

TEST(WSDiscoveryTest, MalformedMatchesGiveNoDevice) {
    struct Case {
        const char* name;
        std::string datagram;
        std::size_t devices;
    };
    auto match = [](std::string_view inner) {
        return "<Envelope><Body><ProbeMatches><ProbeMatch>" + std::string(inner) +
               "</ProbeMatch></ProbeMatches></Body></Envelope>";
    };
    const Case cases[] = {
        {"https only",
         match("<EndpointReference><Address>e</Address></EndpointReference><XAddrs>https://h/</XAddrs>"), 1},
        {"other schemes",
         match("<EndpointReference><Address>e</Address></EndpointReference>"
               "<XAddrs>ftp://h/ HTTP://h/ soap.udp://h/</XAddrs>"),
         0},
        {"no XAddrs", match("<EndpointReference><Address>e</Address></EndpointReference>"), 0},
        {"no endpoint", match("<XAddrs>http://h/</XAddrs>"), 0},
        {"bad URL skipped",
         match("<EndpointReference><Address>e</Address></EndpointReference>"
               "<XAddrs>http://[bad http://ok/</XAddrs>"),
         1},
        {"two matches",
         "<E><B><ProbeMatches><ProbeMatch><EndpointReference><Address>a</Address></EndpointReference>"
         "<XAddrs>http://a/</XAddrs></ProbeMatch><ProbeMatch><EndpointReference><Address>b</Address>"
         "</EndpointReference><XAddrs>http://b/</XAddrs></ProbeMatch></ProbeMatches></B></E>",
         2},
        {"truncated", answer("http://h/").substr(0, 900), 0},
        {"not XML", "\x01\x02\xff", 0},
        {"empty", "", 0},
        {"only the wrapper",
         "<E><ProbeMatches><EndpointReference><Address>a</Address></EndpointReference>"
         "<XAddrs>http://a/</XAddrs></ProbeMatches></E>",
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WSDiscovery::parseProbeMatches(bytes(c.datagram), std::nullopt).size(), c.devices)
            << c.name;
    }
}

TEST(WSDiscoveryTest, ScopeValues) {
    const std::vector<std::string> scopes = {
        "onvif://www.onvif.org/type/video_encoder",  "onvif://www.onvif.org/name/Front%20Door",
        "onvif://www.onvif.org/name/Second",         "onvif://www.onvif.org/hardware/IPC-123",
        "onvif://www.onvif.org/location/",           "onvif://www.onvif.org/bad/50%zz",
        "onvif://www.onvif.org/utf/%C3%A9",          "onvif://www.onvif.org/notutf/%C3",
        "onvif://www.onvif.org/plus/a+b_c",          "onvif://www.onvif.org/overlong/%C0%AF",
        "onvif://www.onvif.org/surrogate/%ED%A0%80", "onvif://www.onvif.org/four/%F0%9F%98%80",
    };
    EXPECT_EQ(WSDiscovery::scopeValue("name", scopes), "Front Door");
    EXPECT_EQ(WSDiscovery::scopeValue("hardware", scopes), "IPC-123");
    EXPECT_EQ(WSDiscovery::scopeValue("location", scopes), "");
    EXPECT_EQ(WSDiscovery::scopeValue("bad", scopes), "50%zz");
    EXPECT_EQ(WSDiscovery::scopeValue("utf", scopes), "\xC3\xA9");
    EXPECT_EQ(WSDiscovery::scopeValue("notutf", scopes), "%C3");
    EXPECT_EQ(WSDiscovery::scopeValue("plus", scopes), "a+b_c");
    // Decoded bytes that are not strict UTF-8 leave the value as sent.
    EXPECT_EQ(WSDiscovery::scopeValue("overlong", scopes), "%C0%AF");
    EXPECT_EQ(WSDiscovery::scopeValue("surrogate", scopes), "%ED%A0%80");
    EXPECT_EQ(WSDiscovery::scopeValue("four", scopes), "\xF0\x9F\x98\x80");
    EXPECT_EQ(WSDiscovery::scopeValue("Name", scopes), std::nullopt);
    EXPECT_EQ(WSDiscovery::scopeValue("missing", scopes), std::nullopt);
}

using Loop = test::CoroutineLoop;

TEST(WSDiscoveryTest, ProbeOnLoopbackYieldsEachDeviceOnceAndFinishesAtTheTimeout) {
    // Answers: the camera twice (it answers both probes too), a second camera, and an answer to another
    // probe.
    std::string other = answer("http://127.0.0.9/onvif/device_service", "uuid:other-probe");
    other.replace(other.find("RELATES_TO"), 10, "urn:uuid:someone-else");
    FakeDiscoveryResponder responder(
        "127.0.0.1",
        {answer("http://127.0.0.2/onvif/device_service"), answer("http://127.0.0.2/onvif/device_service"),
         answer("http://127.0.0.3:8080/onvif/device_service", "uuid:second"), other, "garbage"});
    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    // Long enough for both probes to be answered on a loaded machine under the sanitizers.
    auto devices = loop.drain(WSDiscovery::probe(loop.executor(), 2s, {"127.0.0.1", responder.port()}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].host(), "127.0.0.2");
    EXPECT_EQ(devices[1].endpoint, "uuid:second");
    EXPECT_GE(elapsed, 1950ms);
    EXPECT_LT(elapsed, 15s);
    // The probe went out twice, with one message identifier.
    auto probes = responder.probes();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0], probes[1]);
    EXPECT_EQ(probes[0].size(), 634u);
}

TEST(WSDiscoveryTest, ProbeEndsEarlyWhenTheReaderLeavesAndAtOnceWithoutADestination) {
    FakeDiscoveryResponder responder("127.0.0.1", {answer("http://127.0.0.2/onvif/device_service")});
    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    auto first = loop.drain(WSDiscovery::probe(loop.executor(), 10s, {"127.0.0.1", responder.port()}), 1);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    auto none = loop.drain(WSDiscovery::probe(loop.executor(), 10s, {"not an address", 1}));
    EXPECT_TRUE(none.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // No socket to be had (the descriptor limit is reached): finished at once, empty.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit noDescriptors = saved;
    noDescriptors.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &noDescriptors), 0);
    auto refused = WSDiscovery::probe(loop.executor(), 30s, {"127.0.0.1", responder.port()});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.drain(std::move(refused)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);

    // Nobody answering: empty after the timeout.
    auto silent = loop.drain(WSDiscovery::probe(loop.executor(), 300ms, {"127.0.0.1", 9}));
    EXPECT_TRUE(silent.empty());
}

}  // namespace
}  // namespace zt
