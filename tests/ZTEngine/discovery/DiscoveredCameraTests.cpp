// What the add-camera view is offered for each host the finder reports, from a
// table of found hosts and from real WS-Discovery replies over loopback UDP.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/url/parse.hpp>

#include "ZTEngine/discovery/DiscoveredCamera.hpp"
#include "ZTEngine/discovery/DiscoveryUpdate.hpp"
#include "ZTONVIF/DeviceFinder.hpp"
#include "support/CoroutineLoop.hpp"
#include "support/onvif/FakeDiscoveryResponder.hpp"
#include "support/onvif/RecordedDevices.hpp"

namespace zt {
namespace {

using Kind = FoundCamera::Kind;
using Source = FoundCamera::Source;
using namespace std::chrono_literals;

URL url(std::string_view text) {
    return URL(*boost::urls::parse_uri(text));
}

FoundCamera onvifHost(std::string host, std::string_view deviceURL,
                      std::optional<std::string> responder = std::nullopt) {
    return FoundCamera{std::move(host), Kind::onvif(url(deviceURL)), Source::multicast, "Porch", "HD-CAM",
                       "uuid:1",        std::move(responder)};
}

TEST(DiscoveredCameraTest, RTSPOnlyHostsBecomeManualAddresses) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", 554, "rtsp://192.168.1.20/"},
        {"192.168.1.21", 7441, "rtsps://192.168.1.21:7441/"},
        {"192.168.1.22", 8554, "rtsp://192.168.1.22:8554/"},
        // Only 7441 means RTSPS: 322 found by the scan stays plain RTSP.
        {"192.168.1.23", 322, "rtsp://192.168.1.23:322/"},
        {"fe80::1", 554, "rtsp://[fe80::1]/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto camera =
            DiscoveredCamera::from(FoundCamera{c.host, Kind::rtspOnly(c.port), Source::scan, {}, {}, {}, {}});
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->id, c.host);
        EXPECT_EQ(camera->host, c.host);
        EXPECT_FALSE(camera->usesONVIF);
        EXPECT_EQ(camera->candidate, CameraCandidate::manual(c.address, std::nullopt));
        EXPECT_FALSE(camera->name);
        EXPECT_FALSE(camera->model);
    }
}

TEST(DiscoveredCameraTest, ONVIFDevicesAreOfferedOnlyAtPlainWebAddresses) {
    struct Case {
        const char* name;
        std::string deviceURL;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"http", "http://10.0.0.5/onvif/device_service", true},
        {"https", "https://10.0.0.5/onvif/device_service", true},
        {"scheme in capitals", "HTTPS://10.0.0.5:8443/onvif/device_service", true},
        {"other scheme", "ftp://10.0.0.5/onvif/device_service", false},
        {"rtsp scheme", "rtsp://10.0.0.5/onvif/device_service", false},
        {"user name", "http://admin@10.0.0.5/onvif/device_service", false},
        {"user and password", "http://admin:secret@10.0.0.5/onvif/device_service", false},
        {"password only", "http://:secret@10.0.0.5/onvif/device_service", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = DiscoveredCamera::from(onvifHost("10.0.0.5", c.deviceURL));
        ASSERT_EQ(camera.has_value(), c.offered);
        if (!c.offered) continue;
        EXPECT_TRUE(camera->usesONVIF);
        EXPECT_EQ(camera->id, "10.0.0.5");
        EXPECT_EQ(camera->name, "Porch");
        EXPECT_EQ(camera->model, "HD-CAM");
        EXPECT_EQ(camera->candidate, CameraCandidate::onvif(url(c.deviceURL), std::string("HD-CAM")));
    }
}

TEST(DiscoveredCameraTest, AnUnnamedDeviceHasNoNameAndItsCandidateNoModel) {
    FoundCamera found{
        "10.0.0.6", Kind::onvif(url("http://10.0.0.6/onvif/device_service")), Source::scan, {}, {}, {}, {}};
    auto camera = DiscoveredCamera::from(found);
    ASSERT_TRUE(camera);
    EXPECT_FALSE(camera->name);
    EXPECT_FALSE(camera->model);
    EXPECT_EQ(camera->candidate.model, std::nullopt);
    // Two hosts with one name stay two entries.
    found.host = "10.0.0.7";
    found.kind = Kind::onvif(url("http://10.0.0.7/onvif/device_service"));
    found.name = "Porch";
    auto other = DiscoveredCamera::from(found);
    auto first = DiscoveredCamera::from(onvifHost("10.0.0.8", "http://10.0.0.8/onvif/device_service"));
    ASSERT_TRUE(other && first);
    EXPECT_NE(other->id, first->id);
}

// Anyone on the network can answer a probe in a camera's name and point its address
// elsewhere: the credentials typed for the entry go to the host that answered.
TEST(DiscoveredCameraTest, AnAddressNamingAnotherHostThanTheResponderGoesToTheResponder) {
    struct Case {
        const char* name;
        std::string deviceURL;
        std::optional<std::string> responder;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"same host", "http://10.0.0.5:8080/onvif/device_service", "10.0.0.5",
         "http://10.0.0.5:8080/onvif/device_service"},
        {"another host", "http://203.0.113.9:8080/onvif/device_service?x=1", "10.0.0.5",
         "http://10.0.0.5:8080/onvif/device_service?x=1"},
        {"a host name", "https://camera.example/onvif/device_service", "10.0.0.5",
         "https://10.0.0.5/onvif/device_service"},
        {"letter case only", "http://CAMERA.lan/onvif/device_service", "camera.lan",
         "http://CAMERA.lan/onvif/device_service"},
        {"IPv6 responder", "http://10.0.0.5/onvif/device_service", "fe80::2",
         "http://[fe80::2]/onvif/device_service"},
        {"IPv6 on both", "http://[FE80::2]:81/onvif/device_service", "fe80::2",
         "http://[FE80::2]:81/onvif/device_service"},
        {"one IPv6 address spelt two ways", "http://[FE80::0001]/onvif/device_service", "fe80::1",
         "http://[FE80::0001]/onvif/device_service"},
        {"found by the sweep", "http://10.0.0.9/onvif/device_service", std::nullopt,
         "http://10.0.0.9/onvif/device_service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = DiscoveredCamera::from(onvifHost("10.0.0.5", c.deviceURL, c.responder));
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->candidate.deviceURL.buffer(), c.expected);
        EXPECT_EQ(camera->host, "10.0.0.5");
    }
}

std::string probeMatch(std::string_view serviceURI, std::string_view endpoint) {
    std::ifstream in(test::onvifFixtures() / "agsh-onvif-mockup" / "Probe.xml");
    std::ostringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    auto replace = [&](std::string_view from, std::string_view to) {
        if (auto at = t.find(from); at != std::string::npos) t.replace(at, from.size(), to);
    };
    replace("SERVICE_URI", serviceURI);
    replace("uuid:c9790c3a-701b-464d-a189-0060351c8ada", endpoint);
    return t;
}

TEST(DiscoveredCameraTest, RepliesOverLoopbackAreOfferedAtTheAnsweringHost) {
    test::FakeDiscoveryResponder responder(
        "127.0.0.1", {probeMatch("http://127.42.3.9:8899/onvif/device_service", "uuid:elsewhere"),
                      probeMatch("http://127.0.0.1:8898/onvif/device_service", "uuid:itself"),
                      probeMatch("http://admin:admin@127.42.3.10/onvif/device_service", "uuid:with-login")});
    DeviceFinder finder;
    finder.multicastTimeout = 500ms;
    finder.multicastDestination = {"127.0.0.1", responder.port()};
    finder.hosts = std::vector<std::string>{};

    test::CoroutineLoop loop;
    std::vector<DiscoveryUpdate> updates;
    for (const auto& found : loop.drain(finder.cameras(loop.executor()))) {
        if (auto camera = DiscoveredCamera::from(found)) updates.push_back(DiscoveryUpdate::camera(*camera));
    }
    ASSERT_EQ(updates.size(), 2u);
    std::map<std::string, std::string> addresses;
    for (const auto& update : updates) {
        ASSERT_EQ(update.kind, DiscoveryUpdate::Kind::camera);
        EXPECT_TRUE(update.found->usesONVIF);
        EXPECT_EQ(update.found->name, "PREDATOR");
        addresses[update.found->id] = std::string(update.found->candidate.deviceURL.buffer());
    }
    EXPECT_EQ(addresses["127.42.3.9"], "http://127.0.0.1:8899/onvif/device_service");
    EXPECT_EQ(addresses["127.0.0.1"], "http://127.0.0.1:8898/onvif/device_service");
}

}  // namespace
}  // namespace zt
