// The SOAP 1.2 client of one ONVIF device: clock offset, device information,
// service addresses, media profiles and stream addresses, gathered into one
// DeviceSummary. Every failure reaches the caller as an ONVIFError.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTONVIF/DeviceSummary.hpp"
#include "ZTONVIF/ONVIFError.hpp"
#include "ZTONVIF/XMLTree.hpp"

namespace zt {

class ONVIFClient : public std::enable_shared_from_this<ONVIFClient> {
  public:
    struct Configuration {
        // Idle limit of one request; the whole request may take twice as long.
        std::chrono::milliseconds requestTimeout{5000};
        // Replies larger than this are refused as a broken exchange.
        std::size_t maximumReplyBytes = 4 * 1024 * 1024;
        // Over https the server must chain to the system's roots, or to this
        // certificate (PEM) when given.
        std::optional<std::string> trustedCertificatePEM;
    };

    // The client's operations run one at a time on its own serial queue made
    // from executor. clock gives the local date (for the clock offset and tokens) and
    // measures the request timeouts.
    static std::shared_ptr<ONVIFClient> create(asio::any_io_executor executor, URL deviceURL,
                                               std::optional<std::string> username,
                                               std::optional<std::string> password,
                                               Configuration configuration,
                                               std::shared_ptr<Clock> clock = Clock::system());

    const URL& deviceURL() const { return deviceURL_; }
    // Seconds by which the device clock is ahead of the local clock. Read on the client's queue or after
    // its operations ended.
    double clockOffset() const { return clockOffset_; }

    // The whole sign-in read-out; signedIn runs once, on the client's queue, when the
    // service addresses have been read.
    asio::awaitable<DeviceSummary> summary(std::function<void()> signedIn);
    asio::awaitable<DeviceSummary> mediaSummary(std::optional<DeviceInformation> information,
                                                ServiceAddresses services, URL mediaService, bool media2);
    asio::awaitable<void> synchronizeClock();
    asio::awaitable<DeviceInformation> deviceInformation();
    asio::awaitable<ServiceAddresses> services();
    asio::awaitable<std::vector<MediaProfile>> profiles(URL mediaService);
    asio::awaitable<std::vector<MediaProfile>> fetchProfiles(URL mediaService, bool media2);
    asio::awaitable<RTSPURL> streamURI(URL mediaService, std::string profileToken);
    asio::awaitable<RTSPURL> fetchStreamURI(URL mediaService, std::string profileToken, bool media2);
    asio::awaitable<URL> fetchSnapshotURI(URL mediaService, std::string profileToken);
    // One SOAP exchange; the result is the reply's Body element.
    asio::awaitable<XMLTree> call(URL serviceURL, std::string body, bool authenticated);

    // A camera-reported address with a host it cannot be reached by gets the device's host.
    URL reachableURL(const URL& url) const;
    static bool needsDeviceHost(std::string_view reportedHost, std::optional<std::string_view> deviceHost);

    ONVIFClient(asio::any_io_executor executor, URL deviceURL, std::optional<std::string> username,
                std::optional<std::string> password, Configuration configuration,
                std::shared_ptr<Clock> clock);
    // Its copy of the password is wiped.
    ~ONVIFClient();
    ONVIFClient(const ONVIFClient&) = delete;
    ONVIFClient& operator=(const ONVIFClient&) = delete;

  private:
    asio::awaitable<DeviceSummary> summaryHere(std::function<void()> signedIn);
    asio::awaitable<DeviceSummary> mediaSummaryHere(std::optional<DeviceInformation> information,
                                                    ServiceAddresses services, URL mediaService, bool media2);
    asio::awaitable<void> synchronizeClockHere();
    asio::awaitable<DeviceInformation> deviceInformationHere();
    asio::awaitable<ServiceAddresses> servicesHere();
    asio::awaitable<std::vector<MediaProfile>> fetchProfilesHere(URL mediaService, bool media2);
    asio::awaitable<RTSPURL> fetchStreamURIHere(URL mediaService, std::string profileToken, bool media2);
    asio::awaitable<URL> snapshotURIHere(URL mediaService, std::string profileToken, bool media2);
    asio::awaitable<XMLTree> callHere(URL serviceURL, std::string body, bool authenticated);

    std::optional<std::string> deviceHost() const;

    SerialQueue queue_;
    URL deviceURL_;
    std::optional<std::string> username_;
    std::optional<std::string> password_;
    Configuration configuration_;
    std::shared_ptr<Clock> clock_;
    double clockOffset_ = 0;
};

}  // namespace zt
