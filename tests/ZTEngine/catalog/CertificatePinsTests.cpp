// Certificate pins: the key rule, the suite fallback, and trust on first use
// against a real RTSPS server (GStreamer's, self-signed) on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"
#include "support/rtspserver/Blocking.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Before any thread starts: this process's standard preferences in a folder of their own.
const fs::path configHome = [] {
    auto dir = fs::temp_directory_path() / ("zt-pins-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}();

RTSPURL url(std::string_view text) {
    auto parsed = RTSPURL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(RTSPURL{});
}

class CertificatePinsTest : public ::testing::Test {
  protected:
    std::string suite;
    void SetUp() override {
        suite = std::string("pins.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { fs::remove_all(configHome); }
};

TEST_F(CertificatePinsTest, KeyIsTheHexDigestOfTheLowerCasedEndpoint) {
    struct Row {
        std::string host;
        std::int64_t port;
        std::string digits;
    };
    const std::vector<Row> rows = {
        {"camera.local", 322, "9c0dd1d697284fc5fe1f86a2a9598d52264f01d1156583cf6578bd0abb88ee73"},
        {"CAMERA.Local", 322, "9c0dd1d697284fc5fe1f86a2a9598d52264f01d1156583cf6578bd0abb88ee73"},
        {"camera.local", 8322, "d11afb16be2b0d38684e74b9a06fd15fbb4cc4fd277f2c119bc63a20a7745d53"},
        {"::1", 322, "c91158d670e9d55897047e0a984225f51b456338e560519dc92b5e3b8576fbc1"},
        {"KAMERA-ÜMLAUT.local", 322, "aa83844d222625c321c0716415c72a861dcbd4be4319ef351bfe1fade39fe108"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CertificatePins::key(row.host, row.port), "RTSPSPin." + row.digits) << row.host;
    }
    EXPECT_EQ(CertificatePins::hex(Bytes{0x00, 0x0a, 0xff}), "000aff");
    EXPECT_EQ(CertificatePins::hex(Bytes{}), "");
}

TEST_F(CertificatePinsTest, OnePinPerEndpoint) {
    CertificatePins pins{suite};
    const std::string pin = "aa:bb";
    pins.store(pin, url("rtsps://Camera.LOCAL/main"));
    // Same endpoint: other letter case, the default port written out, another path,
    // other credentials.
    EXPECT_EQ(pins.pin(url("rtsps://camera.local:322/sub?x=1")), pin);
    EXPECT_EQ(pins.pin(url("rtsps://admin:pw@CAMERA.local/")), pin);
    // Another port is another endpoint.
    EXPECT_EQ(pins.pin(url("rtsps://camera.local:8322/main")), std::nullopt);
    // A store replaces without looking.
    pins.store("cc:dd", url("rtsps://camera.local:322/other"));
    EXPECT_EQ(pins.pin(url("rtsps://camera.local/main")), "cc:dd");
    // The value is kept exactly, whatever its form.
    pins.store("CC:DD", url("rtsps://camera.local:8322/"));
    EXPECT_EQ(pins.pin(url("rtsps://camera.local:8322/")), "CC:DD");
    pins.remove(url("rtsps://camera.local/x"));
    EXPECT_EQ(pins.pin(url("rtsps://camera.local/main")), std::nullopt);
    pins.remove(url("rtsps://camera.local/x"));  // nothing there: nothing happens
    EXPECT_EQ(pins.pin(url("rtsps://camera.local:8322/")), "CC:DD");
    // The store is the suite's file: the key in it, the value as stored.
    auto file = UserDefaults::suite(suite);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->string(CertificatePins::key("camera.local", 8322)), "CC:DD");
    EXPECT_EQ(UserDefaults::standard()->string(CertificatePins::key("camera.local", 8322)), std::nullopt);
}

TEST_F(CertificatePinsTest, UnusableSuiteFallsBackToTheStandardStore) {
    const auto address = url("rtsps://10.0.0.7/stream");
    for (std::string name : std::vector<std::string>{"../escape", "a/b", "..", ""}) {
        CertificatePins pins{name};
        pins.store("11:" + std::to_string(name.size()), address);
        EXPECT_EQ(UserDefaults::standard()->string(CertificatePins::key("10.0.0.7", 322)),
                  "11:" + std::to_string(name.size()))
            << name;
        EXPECT_EQ(CertificatePins{}.pin(address), "11:" + std::to_string(name.size()));
    }
    EXPECT_FALSE(fs::exists(configHome / "escape.json"));
    EXPECT_FALSE(fs::exists(configHome / "zentaro" / "a"));
}

TEST_F(CertificatePinsTest, DamagedStoreReadsAsNoPin) {
    fs::create_directories(UserDefaults::directory());
    { std::ofstream(UserDefaults::directory() / (suite + ".json")) << R"({"x":)"; }
    CertificatePins pins{suite};
    EXPECT_EQ(pins.pin(url("rtsps://cam/")), std::nullopt);
    // A pin stored as another type is no pin.
    UserDefaults::suite(suite)->setInteger(CertificatePins::key("cam", 322), 5);
    EXPECT_EQ(pins.pin(url("rtsps://cam/")), std::nullopt);
}

class CertificatePinsRTSPSTest : public CertificatePinsTest {
  protected:
    ThreadPool pool{2};
    SerialQueue queue = pool.makeQueue("test.pins");
    fs::path certs = fs::path(::testing::TempDir()) / ("zt-pins-certs-" + std::to_string(::getpid()));

    static test::GstRtspServer::Options tls(const test::TestCertificate& cert, std::uint16_t port = 0) {
        test::GstRtspServer::Options o;
        o.certificateFile = cert.certificateFile;
        o.keyFile = cert.keyFile;
        o.port = port;
        return o;
    }
    // Connects with the pin the store holds for the address (none: no pin).
    std::shared_ptr<RTSPClient> connect(const RTSPURL& address, const CertificatePins& pins) {
        RTSPClient::Configuration config;
        config.pinnedCertificateSHA256 = pins.pin(address);
        auto client = RTSPClient::create(address, std::nullopt, config, queue);
        test::runBlocking(queue, client->describe());
        return client;
    }
    void TearDown() override {
        fs::remove_all(certs);
        CertificatePinsTest::TearDown();
    }
};

TEST_F(CertificatePinsRTSPSTest, FirstCertificateIsPinnedAndAnotherFails) {
    fs::create_directories(certs);
    auto first = test::TestCertificate::make(certs, "first");
    auto second = test::TestCertificate::make(certs, "second", test::TestCertificate::KeyType::ecP256);
    test::GstRtspServer server(tls(first));
    const auto address = url(server.url());
    CertificatePins pins{suite};
    ASSERT_EQ(pins.pin(address), std::nullopt);

    // First use: no pin, so the certificate is accepted and its digest stored.
    auto client = connect(address, pins);
    auto seen = test::onQueue(queue, [&] { return client->peerCertificateSHA256(); });
    test::onQueue(queue, [&] { client->teardown(); });
    ASSERT_TRUE(seen);
    pins.store(*seen, address);
    EXPECT_EQ(pins.pin(address), first.sha256);
    // The same endpoint written another way reads the same pin.
    EXPECT_EQ(pins.pin(url("rtsps://127.0.0.1:" + std::to_string(server.port()) + "/other")), first.sha256);

    // The next connection is checked against the stored pin.
    auto again = connect(address, pins);
    test::onQueue(queue, [&] { again->teardown(); });

    // The camera now shows another certificate on the same port.
    server.restart(tls(second, server.port()));
    try {
        connect(address, pins);
        FAIL() << "connected with a changed certificate";
    } catch (const RTSPClient::Failure& failure) {
        EXPECT_EQ(failure, RTSPClient::Failure::certificateMismatch(second.sha256)) << failure.what();
    }
    EXPECT_EQ(pins.pin(address), first.sha256);  // a mismatch changes no pin

    // Trusting the new certificate: remove, and the next connection pins again.
    pins.remove(address);
    auto renewed = connect(address, pins);
    auto now = test::onQueue(queue, [&] { return renewed->peerCertificateSHA256(); });
    test::onQueue(queue, [&] { renewed->teardown(); });
    EXPECT_EQ(now, second.sha256);
}

}  // namespace
}  // namespace zt
