// A fake ONVIF camera on 127.0.0.1 (ephemeral port) answering the seven
// operations of the client in several camera styles. It checks the
// WS-Security password digest and HTTP Digest for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

class FakeONVIFDevice {
  public:
    enum class HTTPAuth { none, digest, basic };
    // dribbleHeader: the reply whole, but the last bytes of its header one at a time, each
    // after Reply::dribbleInterval.
    enum class Mode { normal, stall, drip, endlessHeaders, hugeBody, closeEarly, dribbleHeader };

    struct Profile {
        std::string token;
        std::string encoding;
        int width;
        int height;
    };

    struct Reply {
        int status = 200;
        std::string body;  // the whole envelope
        Mode mode = Mode::normal;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds dribbleInterval{0};
        std::size_t dribbledBytes = 3;
    };

    static Reply reply(int status, std::string body, Mode mode = Mode::normal,
                       std::vector<std::pair<std::string, std::string>> headers = {});

    struct Options {
        std::string username = "admin";
        std::string password = "secret";
        bool requireToken = true;  // WS-Security digest on every operation but the clock
        HTTPAuth httpAuth = HTTPAuth::none;
        bool soap11Faults = false;
        bool media1 = true;
        bool media2 = false;
        bool media1UsableProfiles = true;  // false: Media1 profiles carry no video encoder
        bool getServices = true;           // false: ActionNotSupported, so GetCapabilities is used
        bool sloppyPrefixes = false;       // replies use prefixes they never declare
        // Host written into every address the device reports; empty: the device's own 127.0.0.1:port.
        std::string reportedHost;
        bool credentialsInStreamURI = false;
        std::string manufacturer = "Fakecam";
        std::vector<Profile> profiles = {{"main", "H264", 1920, 1080}, {"sub", "H264", 640, 360}};
        std::chrono::system_clock::time_point deviceDate =
            std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{8};
        // Replies by operation key ("GetServices", "media1.GetProfiles", "media2.GetStreamUri",
        // "media1.GetStreamUri#<token>"): used instead of the generated ones.
        std::map<std::string, Reply> replies;
        // true: an operation without an entry in replies gets an ActionNotSupported fault.
        bool onlyReplies = false;
        // true: literal IPv4 hosts in those replies are rewritten to this device (see rewriteHosts).
        bool rewriteReplyHosts = false;
        std::string media2Path = "/onvif/media2";
        // HTTPS with a self-signed certificate for 127.0.0.1 (see certificatePEM).
        bool tls = false;
    };

    struct Request {
        std::string operation;  // the key as above
        std::string authorization;
        bool tokenPresent = false;
        bool tokenValid = false;
        std::string created;
    };

    explicit FakeONVIFDevice(Options options);
    ~FakeONVIFDevice();
    FakeONVIFDevice(const FakeONVIFDevice&) = delete;
    FakeONVIFDevice& operator=(const FakeONVIFDevice&) = delete;

    std::uint16_t port() const;
    std::string deviceURL() const;  // http://127.0.0.1:<port>/onvif/device_service
    std::vector<Request> requests() const;
    std::string certificatePEM() const;
    std::vector<std::string> operations() const;
    // Runs on the server thread before each reply (to move an injected clock, for instance).
    void onRequest(std::function<void(const std::string& operation)> hook);
    // Replaces every http address with a literal IPv4 host by this device, and rtsp hosts by 127.0.0.1.
    std::string rewriteHosts(const std::string& body) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::test
