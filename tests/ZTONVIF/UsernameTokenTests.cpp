#include "ZTONVIF/UsernameToken.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ZTFoundation/Base64.hpp"
#include "ZTONVIF/XMLTree.hpp"
#include "support/onvif/RecordedDevices.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;

TEST(UsernameTokenTest, DigestsOfARealCameraCaptureVerify) {
    // Every request of the recorded camera session carries a token made with this password.
    const fs::path dir = test::onvifFixtures() / "bosch-flexidome-5100i" / "requests";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int checked = 0;
    for (const auto& name : files) {
        auto request = XMLTree::parse(test::readFixture(name));
        ASSERT_TRUE(request) << name;
        auto nonce = base64::decode(request->textAt({"UsernameToken", "Nonce"}).value_or(""));
        ASSERT_TRUE(nonce) << name;
        auto created = request->textAt({"UsernameToken", "Created"});
        ASSERT_TRUE(created);
        UsernameToken token("service", "Service.1234", *nonce, *created);
        EXPECT_EQ(token.digest, request->textAt({"UsernameToken", "Password"})) << name;
        EXPECT_EQ(token.digest.size(), 28u);
        ++checked;
    }
    EXPECT_EQ(checked, 13);
    UsernameToken known("service", "Service.1234", *base64::decode("z+9a5su+aP2uUzmelvXQ6g=="),
                        "2025-11-10T17:32:58Z");
    EXPECT_EQ(known.digest, "tGFBMAssYOqtGsl7CwlHzcWIUgE=");
}

TEST(UsernameTokenTest, FreshTokensDifferAndCreatedIsWholeSecondsUTC) {
    using namespace std::chrono;
    const auto instant = sys_days{2025y / March / 1} + 8h + 15min + 30s + 999ms;
    UsernameToken a("u", "p", instant);
    UsernameToken b("u", "p", instant);
    EXPECT_EQ(a.created, "2025-03-01T08:15:30Z");
    EXPECT_EQ(a.nonce.size(), 16u);
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.digest, b.digest);
    EXPECT_EQ(UsernameToken("u", "p", a.nonce, a.created), a);
    // An empty password still gives a digest over nonce and creation time.
    EXPECT_EQ(UsernameToken("u", "", a.nonce, a.created).digest.size(), 28u);
    EXPECT_NE(UsernameToken("u", "", a.nonce, a.created).digest, a.digest);
    EXPECT_EQ(UsernameToken::formatCreated(sys_days{1969y / December / 31} + 23h + 59min + 59s),
              "1969-12-31T23:59:59Z");
}

TEST(UsernameTokenTest, EnvelopeIsExactAndEscapesTheUserName) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
        "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
        "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
        "<s:Header>";
    Bytes plain = makeSOAPEnvelope("<tds:GetSystemDateAndTime/>", std::nullopt);
    EXPECT_EQ(std::string(plain.begin(), plain.end()),
              head + "</s:Header><s:Body><tds:GetSystemDateAndTime/></s:Body></s:Envelope>");

    Bytes nonce(16, 0xAB);
    UsernameToken token("a&<>\"'b", "secret", nonce, "2025-03-01T08:15:30Z");
    Bytes signedIn = makeSOAPEnvelope("<x/>", token);
    std::string text(signedIn.begin(), signedIn.end());
    EXPECT_EQ(text,
              head +
                  "<wsse:Security s:mustUnderstand=\"1\" "
                  "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                  "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
                  "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
                  "oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
                  "<wsse:UsernameToken><wsse:Username>a&amp;&lt;&gt;&quot;'b</wsse:Username><wsse:Password "
                  "Type=\"http://docs.oasis-open.org/wss/2004/01/"
                  "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
                  token.digest +
                  "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
                  "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
                  base64::encode(nonce) +
                  "</wsse:Nonce><wsu:Created>2025-03-01T08:15:30Z</wsu:Created></wsse:UsernameToken>"
                  "</wsse:Security></s:Header><s:Body><x/></s:Body></s:Envelope>");
    EXPECT_EQ(token.digest, UsernameToken("other", "secret", nonce, "2025-03-01T08:15:30Z").digest);
    // Our own envelope reads back through our own parser.
    auto tree = XMLTree::parse(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->textAt({"Username"}), "a&<>\"'b");
    EXPECT_EQ(tree->element({"Security"})->namespaceURI,
              "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
}

}  // namespace
}  // namespace zt
