// What the ONVIF client learns from a camera: service addresses, device
// information, media profiles, and the chosen main and sub streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/url/url.hpp>

#include "ZTONVIF/StreamAddress.hpp"

namespace zt {

using URL = boost::urls::url;
__extension__ typedef __int128 Int128;

struct ServiceAddresses {
    URL device;
    std::optional<URL> media;
    std::optional<URL> media2;
    std::optional<URL> events;

    bool operator==(const ServiceAddresses&) const = default;
};

struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string serialNumber;
    std::string hardwareID;

    bool operator==(const DeviceInformation&) const = default;
};

struct MediaProfile {
    std::string token;
    std::string name;
    std::optional<std::string> encoding;
    std::int64_t width = 1;
    std::int64_t height = 1;
    std::optional<std::int64_t> frameRate;
    std::optional<std::int64_t> bitrateKbps;

    // Computed in a wider type: a camera may report sizes whose product
    // overflows 64 bits.
    Int128 area() const { return static_cast<Int128>(width) * static_cast<Int128>(height); }

    bool operator==(const MediaProfile&) const = default;
};

struct DeviceSummary {
    struct Stream {
        MediaProfile profile;
        RTSPURL uri;

        bool operator==(const Stream&) const = default;
    };

    std::optional<DeviceInformation> information;
    double clockOffset = 0;
    ServiceAddresses services;
    std::vector<MediaProfile> profiles;
    Stream main;
    std::optional<Stream> sub;
    std::optional<URL> snapshotURI;

    bool operator==(const DeviceSummary&) const = default;
};

}  // namespace zt
