// A camera the add-camera view lists: one per host the device finder reported.
#pragma once

#include <optional>
#include <string>

#include "ZTEngine/discovery/CameraCandidate.hpp"
#include "ZTONVIF/FoundCamera.hpp"

namespace zt {

// Identity is `id`, the host text. Never stored.
struct DiscoveredCamera {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::string host;
    CameraCandidate candidate;
    bool usesONVIF = false;

    // An RTSP-only host becomes a manual candidate "rtsp://host[:port]/" (RTSPS on 7441).
    // An ONVIF device is offered only at an http(s) address without user information;
    // when the address names another host than the one whose WS-Discovery reply
    // announced it, the responder's host is used, so that the credentials given for
    // this entry go to the machine that answered and nowhere else.
    static std::optional<DiscoveredCamera> from(const FoundCamera& found);

    bool operator==(const DiscoveredCamera&) const = default;
};

}  // namespace zt
