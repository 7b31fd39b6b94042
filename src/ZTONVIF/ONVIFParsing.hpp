// The pure readers that turn ONVIF reply trees into the device model (the requests
// are in ONVIFRequests.hpp). Readers never fail: absence is their only negative result.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZTONVIF/DeviceSummary.hpp"
#include "ZTONVIF/XMLTree.hpp"

namespace zt {

namespace ONVIFParsing {

using Instant = std::chrono::system_clock::time_point;

// The UTC date and time, normalised like a calendar (month 13 is January of the
// next year); no instant when a field is not an integer or the result does not
// fit the clock's range.
std::optional<Instant> systemDateAndTime(const XMLTree& body);
std::optional<DeviceInformation> deviceInformation(const XMLTree& body);
ServiceAddresses services(const XMLTree& body, const URL& deviceURL);
ServiceAddresses capabilities(const XMLTree& body, const URL& deviceURL);
std::vector<MediaProfile> profiles(const XMLTree& body);
std::optional<std::string> mediaURI(const XMLTree& body);

struct Fault {
    std::string code;
    std::string reason;
    bool operator==(const Fault&) const = default;
};
std::optional<Fault> fault(const XMLTree& envelope);

// Main: the largest non-JPEG picture (JPEG only when nothing else); sub: the
// smallest picture still at least 320 wide and smaller than the main.
std::optional<std::pair<MediaProfile, std::optional<MediaProfile>>> chooseStreams(
    const std::vector<MediaProfile>& profiles);

// Helpers shared with the client and discovery.
std::optional<URL> parseURL(std::string_view text);
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<Instant> instantFromFields(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute, std::int64_t second);

}  // namespace ONVIFParsing

}  // namespace zt
