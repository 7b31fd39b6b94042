/*
 * Checks that the ONVIF reply readers turn device XML into the right times, device details,
 * service addresses, profiles, URIs and faults, and that the request builders emit exact bodies.
 * Recorded replies go through readFixture and XMLTree::parse, then into an ONVIFParsing function
 * whose result is compared with that device's row in a table. Hand-written XML takes the same path
 * through a smaller helper and covers the edge cases: odd numbers, overflow, missing elements,
 * ties. The table also supplies the parameter names for the per-device test, so table and
 * recordings must name the same devices. One test changes the process locale and has to put it
 * back.
 */
#include "ZTONVIF/ONVIFParsing.hpp"
#include "ZTONVIF/ONVIFRequests.hpp"

#include "support/onvif/RecordedDevices.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zt {
namespace {

namespace fs = std::filesystem;
using ONVIFParsing::Instant;

// Initialised once at namespace scope, before any test body runs; the tests join relative fixture
// names onto it.
const fs::path fixtures = test::onvifFixtures();

using test::readFixture;

// A file that does not parse marks the test as failed but still yields an empty tree, so the
// caller carries on to its own checks. ASSERT_TRUE cannot be used here because it needs a function
// returning void.
XMLTree envelope(const fs::path& p) {
    auto tree = XMLTree::parse(readFixture(p));
    EXPECT_TRUE(tree.has_value()) << p;
    return tree.value_or(XMLTree{});
}

// Same contract as envelope, for XML given as text; the failure message prints the text itself.
XMLTree parsed(std::string_view text) {
    auto tree = XMLTree::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    return tree.value_or(XMLTree{});
}

// gmtime_r breaks the time down in UTC, so the result does not depend on the machine's time zone.
// Whole seconds only: a four-digit year gives 20 characters, well inside the buffer.
std::string iso(Instant t) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

// Dereferences the parse result unchecked, so s must be an address that parseURL accepts. Use it
// for literals known to be good, not for the malformed addresses under test.
URL url(std::string_view s) {
    return *ONVIFParsing::parseURL(s);
}

// What each recorded device's replies must read as.
struct Expected {
    // Written in the form iso() prints, in UTC.
    std::string date;
    // May be empty: the ipd row expects no manufacturer, yet reading its device information must
    // still succeed as a whole.
    std::string manufacturer;
    std::string model;
    std::string media1;  // from GetServices when recorded, else GetCapabilities
    // Empty means the device offers none. A non-empty value can only come from GetServices, since
    // the test requires the capabilities reader to leave media2 unset.
    std::string media2;
    // In reply order, which the comparison checks too. An empty list suits only a device with no
    // recorded media1.GetProfiles reply, because the test insists on a main stream whenever that
    // reply exists.
    std::vector<std::string> profileTokens;  // media1 profiles
    std::string mainToken;
    // Empty means that no second stream is chosen, as for agsh with its single profile.
    std::string subToken;
    // Compared only if a media1.GetStreamUri reply is recorded. An empty string does not stand for
    // a failed read: an optional without a value is not equal to "".
    std::string streamURI;
    std::string snapshotURI;
    // This and the reason are checked only against a recorded device_management fault; otherwise
    // the test expects no fault in the replies and ignores both.
    std::string faultCode;
    std::string faultReason;
};

// The rows are filled by position and nearly all fields are strings, so a swapped or newly
// inserted field still compiles and shows up only as a failing comparison. Keep the order of
// Expected.
const std::map<std::string, Expected>& expectations() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for the callers that hold on to it.
    static const std::map<std::string, Expected> table = {
        {"bosch",
         {"2023-05-24T21:25:05Z",
          "Bosch",
          "FLEXIDOME indoor 5100i IR",
          "http://192.168.1.201/onvif/media_service",
          "",
          {"0", "1", "2", "3"},
          "0",
          "3",
          "rtsp://192.168.1.201/rtsp_tunnel?p=0&line=1&inst=1&vcd=2",
          "http://192.168.1.201/snap.jpg?JpegCam=1",
          "",
          ""}},
        {"agsh",
         {"2014-12-24T19:14:37Z",
          "Mockup Manufacturer",
          "Mockup Model",
          "http://192.168.68.111/onvif/services",
          "",
          {"main"},
          "main",
          "",
          "rtsp://192.168.68.111/h264main",
          "",
          "",
          ""}},
        {"dcs6511",
         {"2023-03-07T16:14:53Z",
          "D-Link Corporation",
          "DCS-6511",
          "http://192.168.1.33:80/onvif/device_service",
          "",
          {"Profile1", "Profile2"},
          "Profile1",
          "Profile2",
          "",
          "http://192.168.1.33/dms?nowprofileid=1",
          "",
          ""}},
        {"enp1a14",
         {"2023-03-06T14:13:45Z",
          "ONVIF",
          "ENP1A14-IR/25X",
          "http://192.168.1.182/onvif/Media",
          "http://192.168.1.182/onvif/Media2",
          {"Profile_1", "Profile_2"},
          "Profile_1",
          "Profile_2",
          "rtsp://192.168.1.182:554/Streaming/Channels/101?transportmode=mcast&profile=Profile_1",
          "http://192.168.1.182/onvif-http/snapshot?Profile_1",
          "Password",
          "Too weak password."}},
        {"gx728",
         {"2023-03-08T00:27:09Z",
          "NONE",
          "GX728MF-IR28",
          "http://192.168.1.127:80/onvif/media",
          "http://192.168.1.127:80/onvif/media2",
          {"media_profile1", "media_profile2", "media_profile3"},
          "media_profile1",
          "media_profile3",
          "",
          "http://192.168.1.127:85/images/snapshot.jpg",
          "",
          ""}},
        {"ipd",
         {"2025-04-06T17:38:53Z",
          "",
          "IPD-H4K8M05-BS",
          "http://192.168.15.40:8999/onvif/media_service",
          "",
          {"MainStream", "SubStream"},
          "MainStream",
          "SubStream",
          "rtsp://192.168.15.40:554/1/h264major",
          "http://192.168.15.40/jpgimage/1/image.jpg",
          "Sender",
          "Method 'GetStorageConfigurations' not implemented: method name or namespace not recognized"}},
        {"ipg8150",
         {"2024-02-20T13:13:01Z",
          "ONVIF_IPNC",
          "IPG-8150PSS",
          "http://10.200.1.2/onvif/media_service",
          "http://10.200.1.2/onvif/media2_service",
          {"PROFILE_000", "PROFILE_001"},
          "PROFILE_000",
          "PROFILE_001",
          "rtsp://10.200.1.2/live/0/MAIN",
          "http://10.200.1.2:80/SnapShot_Ch0.jpg",
          "ActionNotSupported",
          "Action Not Implemented"}},
        {"sunba",
         {"2024-04-05T17:16:28Z",
          "SUNBA",
          "Performance-Series",
          "http://162.191.54.181:80/onvif/media",
          "http://162.191.54.181:80/onvif/media2",
          {"media_profile1", "media_profile2", "media_profile3"},
          "media_profile1",
          "media_profile3",
          "",
          "http://162.191.54.181:80/LAPI/V1.0/Media/Video/Streams/0/Snapshot",
          "ActionNotSupported",
          "Optional Action Not Implemented"}},
        {"sunba405",
         {"2025-04-27T01:27:42Z",
          "H264",
          "XM530_50X50-WG_8M",
          "http://192.168.15.40:8899/onvif/Media",
          "http://192.168.15.40:8899/onvif/Media2",
          {},
          "",
          "",
          "",
          "http://192.168.15.40/webcapture.jpg?command=snap&channel=1&user=admin&password=41f2kjt8",
          "",
          ""}},
        {"happytime",
         {"2023-03-02T19:24:42Z",
          "Happytimesoft",
          "IPCamera",
          "http://192.168.2.119:10000/onvif/media_service",
          "http://192.168.2.119:10000/onvif/media2_service",
          {"ProfileToken_1", "ProfileToken_2"},
          "ProfileToken_1",
          "ProfileToken_2",
          "rtsp://192.168.2.119/test.mp4&t=unicast&p=rtsp&ve=H264&w=1280&h=720&ae=PCMU&sr=8000",
          "http://192.168.2.119:10000/snapshot/ProfileToken_1",
          "",
          ""}},
    };
    return table;
}

// The parameter is a device name, used as the key both in the recordings and in the expectations
// table.
class RecordedDeviceRepliesTest : public ::testing::TestWithParam<std::string> {};

// The per-device test takes its names from the table, so a recording without a row would simply
// never run. Equal sizes plus each recorded name being in the table means the two sets match,
// which also catches a row without a recording.
TEST(ONVIFParsingTest, EveryRecordedDeviceHasExpectations) {
    auto devices = test::recordedDevices();
    ASSERT_EQ(devices.size(), expectations().size());
    for (const auto& [name, device] : devices) EXPECT_TRUE(expectations().contains(name)) << name;
}

TEST_P(RecordedDeviceRepliesTest, ReadAsExpected) {
    const std::string name = GetParam();
    // Has to stay in scope for the whole test, because recorded refers into it.
    auto devices = test::recordedDevices();
    ASSERT_TRUE(devices.contains(name));
    const test::RecordedDevice& recorded = devices.at(name);
    const Expected& e = expectations().at(name);
    {
        // Looks up the reply to an operation: first under its plain name, then under the first key
        // that begins with the name and "#". lower_bound finds that key because the keys are
        // sorted; the prefix check rejects a neighbour such as the next operation's name. No value
        // means not recorded, and the caller then skips its check.
        auto file = [&](const std::string& op) -> std::optional<fs::path> {
            if (auto it = recorded.replies.find(op); it != recorded.replies.end()) return it->second;
            if (auto it = recorded.replies.lower_bound(op + "#");
                it != recorded.replies.end() && it->first.starts_with(op + "#")) {
                return it->second;  // answered per profile: the first profile's reply
            }
            return std::nullopt;
        };
        // Deliberately not an address taken from a recording: the readers must hand back the
        // device address they were given, whatever the reply says about it.
        const URL device = url("http://10.0.0.9/onvif/device_service");

        // Every recorded reply is a well-formed envelope with a Body.
        for (const auto* files : {&recorded.replies, &recorded.faults}) {
            for (const auto& [op, f] : *files) {
                XMLTree t = envelope(f);
                EXPECT_EQ(t.name, "Envelope") << f;
                EXPECT_NE(t.element({"Body"}), nullptr) << f;
            }
        }
        if (auto f = file("GetSystemDateAndTime")) {
            auto instant = ONVIFParsing::systemDateAndTime(envelope(*f));
            ASSERT_TRUE(instant.has_value());
            EXPECT_EQ(iso(*instant), e.date);
        }
        if (auto f = file("GetDeviceInformation")) {
            auto info = ONVIFParsing::deviceInformation(envelope(*f));
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(info->manufacturer, e.manufacturer);
            EXPECT_EQ(info->model, e.model);
            EXPECT_FALSE(info->firmware.empty());
        }
        // Filled from GetServices if possible, and from GetCapabilities otherwise, so that the
        // checks below work for devices that answered only one of them.
        std::optional<ServiceAddresses> addresses;
        if (auto f = file("GetServices")) {
            addresses = ONVIFParsing::services(envelope(*f), device);
        }
        if (auto f = file("GetCapabilities")) {
            auto caps = ONVIFParsing::capabilities(envelope(*f), device);
            EXPECT_EQ(caps.device, device);
            EXPECT_TRUE(caps.media.has_value());
            EXPECT_TRUE(caps.events.has_value());
            // The capabilities reader reports no media2 service, even for a device that has one.
            EXPECT_FALSE(caps.media2.has_value());
            // Capabilities replace the services result only when that result names neither media
            // service. A result with just one of the two is kept as it is, not merged.
            if (!addresses || (!addresses->media && !addresses->media2)) addresses = caps;
        }
        // Fails for a device with neither reply recorded, before the optional is dereferenced.
        ASSERT_TRUE(addresses.has_value());
        EXPECT_EQ(addresses->device, device);
        ASSERT_TRUE(addresses->media.has_value());
        EXPECT_EQ(addresses->media->buffer(), e.media1);
        // An absent media2 is compared as an empty string, matching how the table writes it.
        EXPECT_EQ(addresses->media2 ? std::string(addresses->media2->buffer()) : "", e.media2);

        if (auto f = file("media1.GetProfiles")) {
            auto profiles = ONVIFParsing::profiles(envelope(*f));
            std::vector<std::string> tokens;
            for (const auto& p : profiles) {
                tokens.push_back(p.token);
                // The choice ranks profiles by area, so a profile without a positive width and
                // height must have been dropped by the reader.
                EXPECT_GE(p.width, 1);
                EXPECT_GE(p.height, 1);
            }
            EXPECT_EQ(tokens, e.profileTokens);
            auto choice = ONVIFParsing::chooseStreams(profiles);
            ASSERT_TRUE(choice.has_value());
            EXPECT_EQ(choice->first.token, e.mainToken);
            EXPECT_EQ(choice->second ? choice->second->token : "", e.subToken);
        }
        // Media2 replies recorded without Type=All carry no encoder: no usable profile.
        if (auto f = file("media2.GetProfiles")) {
            EXPECT_TRUE(ONVIFParsing::profiles(envelope(*f)).empty());
        }
        if (auto f = file("media1.GetStreamUri")) {
            EXPECT_EQ(ONVIFParsing::mediaURI(envelope(*f)), e.streamURI);
        }
        if (auto f = file("media2.GetStreamUri")) {
            // The table holds no media2 stream address, so only the presence of a URI and its
            // scheme are checked.
            auto uri = ONVIFParsing::mediaURI(envelope(*f));
            ASSERT_TRUE(uri.has_value());
            EXPECT_TRUE(uri->starts_with("rtsp://")) << *uri;
        }
        if (auto f = file("media1.GetSnapshotUri")) {
            EXPECT_EQ(ONVIFParsing::mediaURI(envelope(*f)), e.snapshotURI);
        }
        // A device with a recorded fault has its code and reason checked. For the others, the
        // ordinary replies double as negative samples: none may read as a fault.
        if (auto it = recorded.faults.find("device_management"); it != recorded.faults.end()) {
            auto fault = ONVIFParsing::fault(envelope(it->second));
            ASSERT_TRUE(fault.has_value());
            EXPECT_EQ(fault->code, e.faultCode);
            EXPECT_EQ(fault->reason, e.faultReason);
        } else {
            for (const auto& [op, f] : recorded.replies) EXPECT_FALSE(ONVIFParsing::fault(envelope(f))) << op;
        }
    }
}

// The lambda is called on the spot and ValuesIn copies the names, so the local vector may go away.
// The last argument makes the device name the test's suffix, which GoogleTest limits to letters,
// digits and underscores, so table keys must keep to those.
INSTANTIATE_TEST_SUITE_P(Devices, RecordedDeviceRepliesTest, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& [name, e] : expectations()) names.push_back(name);
                             return names;
                         }()),
                         [](const auto& info) { return info.param; });

TEST(ONVIFParsingTest, LooseRepliesOfOtherProjectsRead) {
    auto milesight = ONVIFParsing::deviceInformation(
        envelope(fixtures / "milesight-ms-c8165-pe/GetDeviceInformation.xml"));
    ASSERT_TRUE(milesight);
    EXPECT_EQ(milesight->manufacturer, "Milesight Technology Co.,Ltd.");
    EXPECT_EQ(milesight->model, "MS-C8165-PE");
    EXPECT_EQ(milesight->firmware, "61.8.0.3-r8");
    // Both files must give the same instant, although they come from different sources.
    for (const char* f :
         {"milesight-ms-c8165-pe/GetSystemDateAndTime.xml", "hammeraj-onvif/GetSystemDateAndTime.xml"}) {
        auto t = ONVIFParsing::systemDateAndTime(envelope(fixtures / f));
        ASSERT_TRUE(t) << f;
        EXPECT_EQ(iso(*t), "2024-07-09T19:49:06Z");
    }
    auto noProfile = ONVIFParsing::fault(envelope(fixtures / "milesight-ms-c8165-pe/Fault-NoProfile.xml"));
    EXPECT_EQ(noProfile, (ONVIFParsing::Fault{"NoProfile", "Argument Value Invalid"}));
    auto wellFormed =
        ONVIFParsing::fault(envelope(fixtures / "hammeraj-onvif/GetSystemDateAndTime-Fault-WellFormed.xml"));
    EXPECT_EQ(wellFormed, (ONVIFParsing::Fault{"WellFormed", "Well-formed error"}));
    // A fault envelope holds no date, so the date reader must return nothing rather than a default
    // time.
    EXPECT_FALSE(ONVIFParsing::systemDateAndTime(
        envelope(fixtures / "hammeraj-onvif/GetSystemDateAndTime-Fault-WellFormed.xml")));
    // Profiles without a video encoder are dropped, which leaves an empty list, and an empty list
    // gives no choice.
    auto audioOnly = ONVIFParsing::profiles(envelope(fixtures / "hammeraj-onvif/GetProfiles-AudioOnly.xml"));
    EXPECT_TRUE(audioOnly.empty());
    EXPECT_FALSE(ONVIFParsing::chooseStreams(audioOnly));
}

// The bodies are compared as whole strings, so element order counts as well as escaping. The flag
// picks the media2 form with the tr2 prefix; false gives the trt form.
TEST(ONVIFParsingTest, RequestBodiesEscapeTheToken) {
    EXPECT_EQ(ONVIFBody::getSnapshotURI("a&b\"c'<d>", false),
              "<trt:GetSnapshotUri><trt:ProfileToken>a&amp;b&quot;c'&lt;d&gt;</trt:ProfileToken></"
              "trt:GetSnapshotUri>");
    // A token is raw text, even if it looks escaped already: the ampersand is escaped again, so
    // the device decodes exactly the token it handed out.
    EXPECT_EQ(
        ONVIFBody::getStreamURI("&amp;", true),
        "<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>&amp;amp;</tr2:ProfileToken>"
        "</tr2:GetStreamUri>");
    EXPECT_EQ(
        ONVIFBody::getStreamURI("P", false),
        "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
        "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>P</trt:ProfileToken>"
        "</trt:GetStreamUri>");
    // Media2 must ask for Type All, since replies without it carry no encoder and would leave no
    // usable profile. The older service takes no such element.
    EXPECT_EQ(ONVIFBody::getProfiles(true), "<tr2:GetProfiles><tr2:Type>All</tr2:Type></tr2:GetProfiles>");
    EXPECT_EQ(ONVIFBody::getProfiles(false), "<trt:GetProfiles/>");
}

// Puts the numbers in as raw text, so malformed ones reach the reader unchanged. The elements have
// no namespace prefix, so the reader has to match them without one.
std::string dateReply(std::string_view y, std::string_view mo, std::string_view d, std::string_view h = "0",
                      std::string_view mi = "0", std::string_view s = "0") {
    return "<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime><UTCDateTime><Date><Year>" +
           std::string(y) + "</Year><Month>" + std::string(mo) + "</Month><Day>" + std::string(d) +
           "</Day></Date><Time><Hour>" + std::string(h) + "</Hour><Minute>" + std::string(mi) +
           "</Minute><Second>" + std::string(s) +
           "</Second></Time></UTCDateTime></SystemDateAndTime></GetSystemDateAndTimeResponse>" +
           "</Body></Envelope>";
}

TEST(ONVIFParsingTest, DatesNormaliseLikeACalendarAndNeverOverflow) {
    struct Case {
        std::string xml;
        std::optional<std::string> iso;
    };
    // Out-of-range fields carry over: month 13 of 2023 is January 2024, day 0 of January is 31
    // December, and month 0 of 2024 plus 3600 seconds is 1 December 2023 at 01:00. A leading plus
    // and surrounding spaces are accepted; a fraction, an exponent or two signs are not. Values at
    // the 64-bit limits must end in no result instead of overflowing in the sums. A reply with
    // only LocalDateTime gives nothing, as its offset from UTC is not known.
    const Case cases[] = {
        {dateReply("2024", "2", "29", "23", "59", "59"), "2024-02-29T23:59:59Z"},
        {dateReply("+2024", " 3 ", "1"), "2024-03-01T00:00:00Z"},
        {dateReply("2023", "13", "1"), "2024-01-01T00:00:00Z"},
        {dateReply("2024", "1", "0"), "2023-12-31T00:00:00Z"},
        {dateReply("2024", "1", "1", "-1"), "2023-12-31T23:00:00Z"},
        {dateReply("2024", "0", "1", "0", "0", "3600"), "2023-12-01T01:00:00Z"},
        {dateReply("2024.0", "1", "1"), std::nullopt},
        {dateReply("2024", "1", "1", "0", "0", "+-1"), std::nullopt},
        {dateReply("2024", "1", "1", "0", "0", "1e2"), std::nullopt},
        {dateReply("9223372036854775807", "1", "1"), std::nullopt},
        {dateReply("-9223372036854775808", "-9223372036854775808", "-9223372036854775808",
                   "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"),
         std::nullopt},
        {dateReply("2024", "9223372036854775807", "9223372036854775807", "9223372036854775807",
                   "9223372036854775807", "9223372036854775807"),
         std::nullopt},
        {dateReply("92233720368547758070", "1", "1"), std::nullopt},
        {"<Envelope><Body><SystemDateAndTime><LocalDateTime><Date><Year>2024</Year><Month>1</Month><Day>1</"
         "Day>"
         "</Date><Time><Hour>0</Hour><Minute>0</Minute><Second>0</Second></Time></LocalDateTime>"
         "</SystemDateAndTime></Body></Envelope>",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = ONVIFParsing::systemDateAndTime(parsed(c.xml));
        // Comparing optionals keeps a refused reply apart from a wrong date; both show up as a
        // mismatch.
        EXPECT_EQ(t ? std::optional(iso(*t)) : std::nullopt, c.iso) << c.xml;
    }
}

// Inserts both arguments unescaped; the second is the profile's whole inner XML, not only an
// encoder. The trt prefix is never declared, so these snippets rely on a parser that does not
// insist on declarations.
std::string profileXML(std::string_view token, std::string_view encoder) {
    return "<trt:Profiles token=\"" + std::string(token) + "\">" + std::string(encoder) + "</trt:Profiles>";
}

TEST(ONVIFParsingTest, ProfilesReadNumbersStrictlyAndSkipUnusableOnes) {
    std::string body = "<Body><GetProfilesResponse>";
    body += profileXML(
        "main",
        "<tt:Name>MainStream</tt:Name><tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding>"
        "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
        "<tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit><tt:BitrateLimit>4096"
        "</tt:BitrateLimit></tt:RateControl></tt:VideoEncoderConfiguration>");
    // Covers the media2 layout, with the encoder inside Configurations. Width 1280.9 is cut to
    // 1280 and frame rate 0.5 to 0, while a bitrate of 0 reads as absent. With no Name, the token
    // serves as the name.
    body +=
        profileXML("m2",
                   "<tr2:Configurations><tr2:VideoEncoder><tt:Encoding>H265</tt:Encoding><tt:Resolution>"
                   "<tt:Width> 1280.9 </tt:Width><tt:Height>720</tt:Height></tt:Resolution><tt:RateControl>"
                   "<tt:FrameRateLimit>0.5</tt:FrameRateLimit><tt:BitrateLimit>0</tt:BitrateLimit>"
                   "</tt:RateControl></tr2:VideoEncoder></tr2:Configurations>");
    // 9.2e18 is just below the signed 64-bit maximum of about 9.223e18, so the size is kept. The
    // frame rate of 1e300 does not fit, which must cost only that field and not the profile.
    body += profileXML("huge",
                       "<VideoEncoderConfiguration><Resolution><Width>9.2e18</Width><Height>9.2e18</Height>"
                       "</Resolution><RateControl><FrameRateLimit>1e300</FrameRateLimit></RateControl>"
                       "</VideoEncoderConfiguration>");
    body += profileXML("audio",
                       "<AudioEncoderConfiguration><Encoding>G711</Encoding></AudioEncoderConfiguration>");
    // A zero width alone rules the profile out, though its height is valid.
    body += profileXML("zero",
                       "<VideoEncoderConfiguration><Resolution><Width>0</Width><Height>1</Height>"
                       "</Resolution></VideoEncoderConfiguration>");
    // 9.3e18 is just past the signed 64-bit maximum, the counterpart to the huge profile above.
    body += profileXML("big",
                       "<VideoEncoderConfiguration><Resolution><Width>9.3e18</Width><Height>1</Height>"
                       "</Resolution></VideoEncoderConfiguration>");
    // Floating-point parsers commonly accept nan and inf as numbers; neither can be a width, so
    // this profile and the next must go.
    body += profileXML("nan",
                       "<VideoEncoderConfiguration><Resolution><Width>nan</Width><Height>1</Height>"
                       "</Resolution></VideoEncoderConfiguration>");
    body += profileXML("inf",
                       "<VideoEncoderConfiguration><Resolution><Width>inf</Width><Height>1</Height>"
                       "</Resolution></VideoEncoderConfiguration>");
    // Trailing characters make the number invalid; the leading 12 must not be taken on its own.
    body += profileXML("junk",
                       "<VideoEncoderConfiguration><Resolution><Width>12px</Width><Height>1</Height>"
                       "</Resolution></VideoEncoderConfiguration>");
    // Sizes are fine here but the token is missing, and without a token no stream could be
    // requested.
    body +=
        "<Profiles><VideoEncoderConfiguration><Resolution><Width>10</Width><Height>10</Height></Resolution>"
        "</VideoEncoderConfiguration></Profiles>";
    body += "</GetProfilesResponse></Body>";
    auto profiles = ONVIFParsing::profiles(parsed(body));
    // Ten profiles go in; main, m2 and huge survive, in document order.
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0], (MediaProfile{"main", "MainStream", "H264", 1920, 1080, 25, 4096}));
    EXPECT_EQ(profiles[1], (MediaProfile{"m2", "m2", "H265", 1280, 720, 0, std::nullopt}));
    EXPECT_EQ(profiles[2].width, 9200000000000000000);
    EXPECT_FALSE(profiles[2].frameRate.has_value());
    // The area of the huge profile overflows 64 bits; the choice ranks it all the same.
    auto choice = ONVIFParsing::chooseStreams(profiles);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->first.token, "huge");
    // Both others are smaller than huge; m2 wins as the smallest, with 921600 pixels against
    // 2073600 for main.
    EXPECT_EQ(choice->second->token, "m2");
}

// The application runs with the user's locale; a comma-decimal one must not
// change how camera numbers read.
TEST(ONVIFParsingTest, ProfileNumbersIgnoreTheProcessLocale) {
    // The process id keeps test runs that overlap on one machine out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("zt-locale-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // Building the locale needs the localedef tool and its de_DE source, which not every system
    // has, so a failure skips the test instead of failing it.
    if (std::system(command.c_str()) != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "localedef cannot build de_DE here";
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    // LOCPATH must already be set, as it tells glibc where to find the new locale. The outcome is
    // stored, not asserted at once: a failing ASSERT returns immediately and would skip the
    // clean-up below.
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    std::vector<MediaProfile> profiles;
    if (switched) {
        // A locale-aware parser would stop at the point in 1280.9 and take 640,5 as a number, so
        // it would drop the good profile and keep the bad one. The expected result is the reverse.
        profiles = ONVIFParsing::profiles(
            parsed("<Body>" +
                   profileXML("m",
                              "<VideoEncoderConfiguration><Resolution><Width>1280.9</Width><Height>720"
                              "</Height></Resolution><RateControl><FrameRateLimit>12.5</FrameRateLimit>"
                              "</RateControl></VideoEncoderConfiguration>") +
                   profileXML("comma",
                              "<VideoEncoderConfiguration><Resolution><Width>640,5</Width><Height>360"
                              "</Height></Resolution></VideoEncoderConfiguration>") +
                   "</Body>"));
    }
    // The locale belongs to the whole process, so it goes back to the startup default before any
    // assertion can leave the test.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    fs::remove_all(dir);
    ASSERT_TRUE(switched);
    // Only the profile with decimal points survives; the one with a comma is refused.
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].width, 1280);
    EXPECT_EQ(profiles[0].frameRate, 12);
}

// Builds a profile whose name equals its token, with no frame rate or bitrate. Passing nullopt as
// encoding stands for a camera that did not state one.
MediaProfile p(std::string token, std::int64_t w, std::int64_t h,
               std::optional<std::string> encoding = "H264") {
    return MediaProfile{token, token, std::move(encoding), w, h, std::nullopt, std::nullopt};
}

TEST(ONVIFParsingTest, StreamChoice) {
    struct Case {
        const char* name;
        std::vector<MediaProfile> profiles;
        std::optional<std::string> main;
        std::optional<std::string> sub;
    };
    // The largest area becomes main and the smallest that is strictly smaller and at least 320
    // wide becomes sub; ties go to the first. In "mixed", c wins with 230400 pixels over b with
    // 921600, and d is out as JPEG. JPEG, in any letter case, counts only if nothing else is
    // offered. In "same area" all three have 480000 pixels, so there is no sub. In "overflowing
    // area", a product wrapped to 64 bits would give a an area of 1 and rank it last.
    const Case cases[] = {
        {"mixed",
         {p("a", 1920, 1080, "H265"), p("b", 1280, 720), p("c", 640, 360), p("d", 352, 288, "JPEG")},
         "a",
         "c"},
        {"equal areas", {p("a", 1920, 1080), p("b", 1920, 1080, "H265")}, "a", std::nullopt},
        {"jpeg only", {p("a", 1280, 720, "JPEG"), p("b", 640, 480, "jpeg")}, "a", "b"},
        {"319 wide", {p("a", 2560, 1440), p("b", 319, 240)}, "a", std::nullopt},
        {"320 wide", {p("a", 2560, 1440), p("b", 320, 240)}, "a", "b"},
        {"first of equal subs", {p("a", 1920, 1080), p("b", 704, 576), p("c", 704, 576)}, "a", "b"},
        {"absent encoding is H.264",
         {p("j", 3840, 2160, "Jpeg"), p("n", 640, 480, std::nullopt)},
         "n",
         std::nullopt},
        {"same area", {p("a", 800, 600), p("b", 600, 800), p("c", 480, 1000)}, "a", std::nullopt},
        {"empty", {}, std::nullopt, std::nullopt},
        {"overflowing area",
         {p("a", INT64_MAX, INT64_MAX), p("b", INT64_MAX, 2), p("c", 1920, 1080)},
         "a",
         "c"},
    };
    for (const auto& c : cases) {
        auto choice = ONVIFParsing::chooseStreams(c.profiles);
        EXPECT_EQ(choice ? std::optional(choice->first.token) : std::nullopt, c.main) << c.name;
        // A missing choice and a choice without a second stream both compare as no sub, so the
        // main check above is what tells them apart.
        EXPECT_EQ(choice && choice->second ? std::optional(choice->second->token) : std::nullopt, c.sub)
            << c.name;
    }
}

TEST(ONVIFParsingTest, ServicesAndCapabilities) {
    const URL device = url("http://10.0.0.9/onvif/device_service");
    // Spaces around a namespace are ignored, and the later of two entries for the same service
    // wins. Neither the upper-case namespace nor the unparsable address may fill media2, and an
    // entry without an address leaves events unset.
    auto services = ONVIFParsing::services(
        parsed(
            "<Body><GetServicesResponse>"
            "<Service><Namespace>http://www.onvif.org/ver10/media/wsdl</Namespace><XAddr>http://a/1</XAddr></"
            "Service>"
            "<Service><Namespace> http://www.onvif.org/ver10/media/wsdl </Namespace><XAddr>http://a/2</XAddr>"
            "</Service>"
            "<Service><Namespace>HTTP://WWW.ONVIF.ORG/ver20/media/wsdl</Namespace><XAddr>http://a/3</XAddr></"
            "Service>"
            "<Service><Namespace>http://www.onvif.org/ver20/media/wsdl</Namespace><XAddr>not a "
            "url</XAddr></Service>"
            "<Service><Namespace>http://www.onvif.org/ver10/events/wsdl</Namespace></Service>"
            "</GetServicesResponse></Body>"),
        device);
    EXPECT_EQ(services, (ServiceAddresses{device, url("http://a/2"), std::nullopt, std::nullopt}));
    // One bad address costs only its own service: media is still read although the events address
    // does not parse.
    auto caps = ONVIFParsing::capabilities(
        parsed("<Body><Capabilities><Media><XAddr>http://m/</XAddr></Media><Events><XAddr>::</XAddr></Events>"
               "</Capabilities></Body>"),
        device);
    EXPECT_EQ(caps, (ServiceAddresses{device, url("http://m/"), std::nullopt, std::nullopt}));
}

TEST(ONVIFParsingTest, FaultsAndURIs) {
    // Covers the older SOAP form with faultcode and faultstring; the prefix before the colon is
    // removed.
    EXPECT_EQ(
        ONVIFParsing::fault(parsed("<E><Body><Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>bad"
                                   "</faultstring></Fault></Body></E>")),
        (ONVIFParsing::Fault{"Client", "bad"}));
    // An empty Fault element is still a fault, so it gets a placeholder code instead of reading as
    // success.
    EXPECT_EQ(ONVIFParsing::fault(parsed("<E><Body><Fault/></Body></E>")),
              (ONVIFParsing::Fault{"Unknown", ""}));
    // The code is the last non-empty part between colons, so "a::" gives "a". The next case has no
    // such part and keeps the text whole.
    EXPECT_EQ(
        ONVIFParsing::fault(parsed("<E><Body><Fault><Code><Value>a::</Value></Code></Fault></Body></E>")),
        (ONVIFParsing::Fault{"a", ""}));
    EXPECT_EQ(
        ONVIFParsing::fault(parsed("<E><Body><Fault><Code><Value>:::</Value></Code></Fault></Body></E>")),
        (ONVIFParsing::Fault{":::", ""}));
    // A Fault counts only inside Body.
    EXPECT_FALSE(ONVIFParsing::fault(parsed("<E><Fault/></E>")));
    // The Uri element is found at any depth, whatever its parents are called, and its text is
    // trimmed.
    EXPECT_EQ(ONVIFParsing::mediaURI(parsed("<B><X><Y><Uri> rtsp://h/ </Uri></Y></X></B>")), "rtsp://h/");
    EXPECT_FALSE(ONVIFParsing::mediaURI(parsed("<B><MediaUri/></B>")));
    // The response element alone decides success; missing fields come back empty. Without that
    // element, as in the last check, there is no result.
    EXPECT_EQ(ONVIFParsing::deviceInformation(parsed("<B><GetDeviceInformationResponse><Model>m</Model>"
                                                     "</GetDeviceInformationResponse></B>")),
              (DeviceInformation{"", "m", "", "", ""}));
    EXPECT_FALSE(ONVIFParsing::deviceInformation(parsed("<B><Other/></B>")));
}

}  // namespace
}  // namespace zt
