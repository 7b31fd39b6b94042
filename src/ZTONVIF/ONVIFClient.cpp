#include "ZTONVIF/ONVIFClient.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ZTFoundation/QueueCheck.hpp"
#include "ZTFoundation/Secrets.hpp"
#include "ZTFoundation/TextUtil.hpp"
#include "ZTONVIF/ONVIFLog.hpp"
#include "ZTONVIF/ONVIFParsing.hpp"
#include "ZTONVIF/ONVIFRequests.hpp"
#include "ZTONVIF/SOAPTransport.hpp"
#include "ZTONVIF/UsernameToken.hpp"

namespace zt {

namespace {

bool isLoopbackName(std::string_view host) {
    return host.starts_with("127.") || host == "localhost" || host == "::1";
}

bool isSignInRejection(const ONVIFParsing::Fault& fault) {
    if (fault.code == "NotAuthorized" || fault.code == "FailedAuthentication") return true;
    const std::string lowered = text::toLower(fault.code + " " + fault.reason);
    return lowered.find("not auth") != std::string::npos || lowered.find("unauthor") != std::string::npos ||
           lowered.find("authority failure") != std::string::npos;
}

double secondsSinceEpoch(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The local date moved by the device's offset, held to what the clock's ticks can represent.
std::chrono::system_clock::time_point deviceDate(std::chrono::system_clock::time_point local,
                                                 double offsetSeconds) {
    using Duration = std::chrono::system_clock::duration;
    constexpr double limit = 9.0e18 * Duration::period::num / Duration::period::den;
    double seconds = secondsSinceEpoch(local) + (std::isfinite(offsetSeconds) ? offsetSeconds : 0.0);
    seconds = std::clamp(seconds, -limit, limit);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

std::shared_ptr<ONVIFClient> ONVIFClient::create(asio::any_io_executor executor, URL deviceURL,
                                                 std::optional<std::string> username,
                                                 std::optional<std::string> password,
                                                 Configuration configuration, std::shared_ptr<Clock> clock) {
    auto client =
        std::make_shared<ONVIFClient>(std::move(executor), std::move(deviceURL), std::move(username),
                                      std::move(password), configuration, std::move(clock));
    if (password) wipe(*password);  // what moving a short password leaves behind
    return client;
}

ONVIFClient::ONVIFClient(asio::any_io_executor executor, URL deviceURL, std::optional<std::string> username,
                         std::optional<std::string> password, Configuration configuration,
                         std::shared_ptr<Clock> clock)
    : queue_(std::move(executor), "app.zentaro.onvif"),
      deviceURL_(std::move(deviceURL)),
      username_(std::move(username)),
      password_(std::move(password)),
      configuration_(configuration),
      clock_(clock ? std::move(clock) : Clock::system()) {
    if (password) wipe(*password);
}

ONVIFClient::~ONVIFClient() {
    if (password_) wipe(*password_);
}

// Public operations hop onto the client's queue; the *Here bodies run there.
asio::awaitable<DeviceSummary> ONVIFClient::summary(std::function<void()> signedIn) {
    auto self = shared_from_this();
    co_return co_await queue_.run(summaryHere(std::move(signedIn)));
}
asio::awaitable<DeviceSummary> ONVIFClient::mediaSummary(std::optional<DeviceInformation> information,
                                                         ServiceAddresses services, URL mediaService,
                                                         bool media2) {
    auto self = shared_from_this();
    co_return co_await queue_.run(
        mediaSummaryHere(std::move(information), std::move(services), std::move(mediaService), media2));
}
asio::awaitable<void> ONVIFClient::synchronizeClock() {
    auto self = shared_from_this();
    co_await queue_.run(synchronizeClockHere());
}
asio::awaitable<DeviceInformation> ONVIFClient::deviceInformation() {
    auto self = shared_from_this();
    co_return co_await queue_.run(deviceInformationHere());
}
asio::awaitable<ServiceAddresses> ONVIFClient::services() {
    auto self = shared_from_this();
    co_return co_await queue_.run(servicesHere());
}
asio::awaitable<std::vector<MediaProfile>> ONVIFClient::profiles(URL mediaService) {
    return fetchProfiles(std::move(mediaService), false);
}
asio::awaitable<std::vector<MediaProfile>> ONVIFClient::fetchProfiles(URL mediaService, bool media2) {
    auto self = shared_from_this();
    co_return co_await queue_.run(fetchProfilesHere(std::move(mediaService), media2));
}
asio::awaitable<RTSPURL> ONVIFClient::streamURI(URL mediaService, std::string profileToken) {
    return fetchStreamURI(std::move(mediaService), std::move(profileToken), false);
}
asio::awaitable<RTSPURL> ONVIFClient::fetchStreamURI(URL mediaService, std::string profileToken,
                                                     bool media2) {
    auto self = shared_from_this();
    co_return co_await queue_.run(
        fetchStreamURIHere(std::move(mediaService), std::move(profileToken), media2));
}
asio::awaitable<URL> ONVIFClient::fetchSnapshotURI(URL mediaService, std::string profileToken) {
    auto self = shared_from_this();
    co_return co_await queue_.run(snapshotURIHere(std::move(mediaService), std::move(profileToken), false));
}
asio::awaitable<XMLTree> ONVIFClient::call(URL serviceURL, std::string body, bool authenticated) {
    auto self = shared_from_this();
    co_return co_await queue_.run(callHere(std::move(serviceURL), std::move(body), authenticated));
}

asio::awaitable<XMLTree> ONVIFClient::callHere(URL serviceURL, std::string body, bool authenticated) {
    ZT_DCHECK_ON_QUEUE(queue_);
    using Failure = onvif_detail::SOAPExchange::Failure;
    std::optional<UsernameToken> token;
    if (authenticated && username_ && password_) {
        token.emplace(*username_, *password_, deviceDate(clock_->date(), clockOffset_));
    }
    onvif_detail::SOAPRequest request;
    request.url = serviceURL;
    request.body = makeSOAPEnvelope(body, token);
    if (authenticated) {
        request.username = username_;
        request.password = password_;
    }
    request.idleTimeout = configuration_.requestTimeout;
    request.clock = clock_;
    request.maximumReplyBytes = configuration_.maximumReplyBytes;
    request.trustedCertificatePEM = configuration_.trustedCertificatePEM;
    if (serviceURL.scheme_id() != boost::urls::scheme::http &&
        serviceURL.scheme_id() != boost::urls::scheme::https) {
        throw ONVIFError::unreachable("unsupported URL");
    }
    auto reply = co_await onvif_detail::postSOAP(std::move(request));
    switch (reply.failure) {
        case Failure::none:
            break;
        case Failure::basicRefused:
            throw ONVIFError::insecureAuthenticationRefused();
        case Failure::rejected:
            throw ONVIFError::notAuthorized();
        case Failure::timeout:
            throw ONVIFError::timeout();
        case Failure::transport:
            throw ONVIFError::unreachable(reply.description);
    }
    if (reply.status == 401 || reply.status == 403) throw ONVIFError::notAuthorized();
    auto envelope = XMLTree::parse(reply.body);
    if (!envelope || envelope->name != "Envelope") {
        if (reply.status == 200) throw ONVIFError::malformed("not a SOAP envelope");
        throw ONVIFError::notONVIF(reply.status);
    }
    if (auto fault = ONVIFParsing::fault(*envelope)) {
        if (isSignInRejection(*fault)) {
            const auto host = onvif_detail::hostText(serviceURL).value_or("?");
            onvif_detail::log().error("ONVIF sign-in rejected by {}", priv(host));
            throw ONVIFError::notAuthorized();
        }
        throw ONVIFError::fault(fault->code, fault->reason);
    }
    const XMLTree* bodyElement = envelope->element({"Body"});
    if (bodyElement == nullptr) throw ONVIFError::malformed("no Body");
    co_return *bodyElement;
}

asio::awaitable<void> ONVIFClient::synchronizeClockHere() {
    ZT_DCHECK_ON_QUEUE(queue_);
    const auto t0 = clock_->date();
    try {
        XMLTree body = co_await callHere(deviceURL_, std::string(ONVIFBody::getSystemDateAndTime), false);
        auto deviceDate = ONVIFParsing::systemDateAndTime(body);
        const auto t1 = clock_->date();
        if (!deviceDate) co_return;
        // In seconds since the epoch: a device clock centuries off must not overflow the nanosecond ticks.
        clockOffset_ = secondsSinceEpoch(*deviceDate) - secondsSinceEpoch(t0) -
                       (secondsSinceEpoch(t1) - secondsSinceEpoch(t0)) / 2;
    } catch (const ONVIFError&) {
        // Tokens then simply carry the local time.
    }
}

asio::awaitable<DeviceInformation> ONVIFClient::deviceInformationHere() {
    XMLTree body = co_await callHere(deviceURL_, std::string(ONVIFBody::getDeviceInformation), true);
    auto information = ONVIFParsing::deviceInformation(body);
    if (!information) throw ONVIFError::malformed("GetDeviceInformation");
    co_return *information;
}

asio::awaitable<ServiceAddresses> ONVIFClient::servicesHere() {
    std::optional<ServiceAddresses> fromServices;
    try {
        XMLTree body = co_await callHere(deviceURL_, std::string(ONVIFBody::getServices), true);
        fromServices = ONVIFParsing::services(body, deviceURL_);
    } catch (const ONVIFError& e) {
        if (e.kind() == ONVIFError::Kind::notAuthorized) throw;
    }
    if (fromServices && (fromServices->media || fromServices->media2)) co_return *fromServices;
    XMLTree body = co_await callHere(deviceURL_, std::string(ONVIFBody::getCapabilities), true);
    co_return ONVIFParsing::capabilities(body, deviceURL_);
}

asio::awaitable<std::vector<MediaProfile>> ONVIFClient::fetchProfilesHere(URL mediaService, bool media2) {
    XMLTree body = co_await callHere(reachableURL(mediaService), ONVIFBody::getProfiles(media2), true);
    auto profiles = ONVIFParsing::profiles(body);
    if (profiles.empty()) throw ONVIFError::noProfiles();
    co_return profiles;
}

asio::awaitable<RTSPURL> ONVIFClient::fetchStreamURIHere(URL mediaService, std::string profileToken,
                                                         bool media2) {
    XMLTree body =
        co_await callHere(reachableURL(mediaService), ONVIFBody::getStreamURI(profileToken, media2), true);
    auto text = ONVIFParsing::mediaURI(body);
    if (!text) throw ONVIFError::noStreamURI();
    auto uri = RTSPURL::parse(*text);
    if (!uri) throw ONVIFError::noStreamURI();
    std::optional<std::string> host;
    auto device = deviceHost();
    if (device && needsDeviceHost(uri->host, device)) host = device;
    // Credentials a camera writes into the address never travel further.
    co_return onvif_detail::withHostAndNoCredentials(*uri, std::move(host));
}

asio::awaitable<URL> ONVIFClient::snapshotURIHere(URL mediaService, std::string profileToken, bool media2) {
    XMLTree body =
        co_await callHere(reachableURL(mediaService), ONVIFBody::getSnapshotURI(profileToken, media2), true);
    auto text = ONVIFParsing::mediaURI(body);
    if (!text) throw ONVIFError::noStreamURI();
    auto url = ONVIFParsing::parseURL(*text);
    if (!url) throw ONVIFError::noStreamURI();
    co_return reachableURL(*url);
}

asio::awaitable<DeviceSummary> ONVIFClient::summaryHere(std::function<void()> signedIn) {
    ZT_DCHECK_ON_QUEUE(queue_);
    co_await synchronizeClockHere();
    std::optional<DeviceInformation> information;
    try {
        information = co_await deviceInformationHere();
    } catch (const ONVIFError& e) {
        if (e.kind() == ONVIFError::Kind::notAuthorized) throw;
    }
    ServiceAddresses services = co_await servicesHere();
    if (signedIn) signedIn();
    if (services.media) {
        try {
            co_return co_await mediaSummaryHere(information, services, *services.media, false);
        } catch (const ONVIFError& e) {
            if (e.kind() != ONVIFError::Kind::noProfiles) throw;
            if (!services.media2 || *services.media2 == *services.media) throw;
        }
        co_return co_await mediaSummaryHere(information, services, *services.media2, true);
    }
    if (services.media2) co_return co_await mediaSummaryHere(information, services, *services.media2, true);
    throw ONVIFError::noProfiles();
}

asio::awaitable<DeviceSummary> ONVIFClient::mediaSummaryHere(std::optional<DeviceInformation> information,
                                                             ServiceAddresses services, URL mediaService,
                                                             bool media2) {
    auto profiles = co_await fetchProfilesHere(mediaService, media2);
    auto choice = ONVIFParsing::chooseStreams(profiles);
    if (!choice) throw ONVIFError::noProfiles();
    RTSPURL mainURI = co_await fetchStreamURIHere(mediaService, choice->first.token, media2);
    std::optional<DeviceSummary::Stream> sub;
    if (choice->second) {
        try {
            RTSPURL subURI = co_await fetchStreamURIHere(mediaService, choice->second->token, media2);
            sub = DeviceSummary::Stream{*choice->second, std::move(subURI)};
        } catch (const ONVIFError&) {
        }
    }
    std::optional<URL> snapshot;
    try {
        snapshot = co_await snapshotURIHere(mediaService, choice->first.token, media2);
    } catch (const ONVIFError&) {
    }
    co_return DeviceSummary{std::move(information),
                            clockOffset_,
                            std::move(services),
                            std::move(profiles),
                            DeviceSummary::Stream{choice->first, std::move(mainURI)},
                            std::move(sub),
                            std::move(snapshot)};
}

std::optional<std::string> ONVIFClient::deviceHost() const {
    return onvif_detail::hostText(deviceURL_);
}

bool ONVIFClient::needsDeviceHost(std::string_view reportedHost, std::optional<std::string_view> deviceHost) {
    if (reportedHost.empty() || reportedHost == "0.0.0.0") return true;
    if (isLoopbackName(reportedHost)) return !deviceHost || !isLoopbackName(*deviceHost);
    return false;
}

URL ONVIFClient::reachableURL(const URL& url) const {
    auto host = onvif_detail::hostText(url);
    if (!host) return url;
    auto device = deviceHost();
    if (!needsDeviceHost(*host, device)) return url;
    if (!device) return url;
    try {
        URL rewritten = url;
        rewritten.set_encoded_host(deviceURL_.encoded_host());
        if (!url.has_port()) {
            if (deviceURL_.has_port()) {
                rewritten.set_port(deviceURL_.port());
            } else {
                rewritten.remove_port();
            }
        }
        return rewritten;
    } catch (const std::exception&) {
        return url;
    }
}

}  // namespace zt
