// The error of a camera check whose RTSPS server showed another certificate than the pinned one.
#pragma once

#include <exception>
#include <string>

#include "ZTRTSP/RTSPURL.hpp"

namespace zt {

struct ChangedCameraCertificate : std::exception {
    // The main stream address; its host and port name the pin to replace.
    RTSPURL endpoint;

    explicit ChangedCameraCertificate(RTSPURL endpoint) : endpoint(std::move(endpoint)) {}

    const char* what() const noexcept override { return "certificateChanged"; }
    bool operator==(const ChangedCameraCertificate& other) const { return endpoint == other.endpoint; }
};

}  // namespace zt
