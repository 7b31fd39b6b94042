// How a camera about to be added is to be reached.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ZTONVIF/DeviceSummary.hpp"

namespace zt {

struct CameraCandidate {
    enum class Kind { manual, onvif };

    Kind kind = Kind::manual;
    // manual: an RTSP or RTSPS address of the main stream as typed (or built from a
    // found host), and optionally the substream's.
    std::string address;
    std::optional<std::string> subAddress;
    // onvif: the device service address and the model text discovery learnt.
    URL deviceURL;
    std::optional<std::string> model;

    static CameraCandidate manual(std::string address, std::optional<std::string> subAddress = std::nullopt) {
        return CameraCandidate{Kind::manual, std::move(address), std::move(subAddress), URL(), std::nullopt};
    }
    static CameraCandidate onvif(URL deviceURL, std::optional<std::string> model) {
        return CameraCandidate{Kind::onvif, {}, std::nullopt, std::move(deviceURL), std::move(model)};
    }

    // Same case with equal payloads; the other case's fields play no part.
    bool operator==(const CameraCandidate& other) const {
        if (kind != other.kind) return false;
        return kind == Kind::manual ? address == other.address && subAddress == other.subAddress
                                    : deviceURL == other.deviceURL && model == other.model;
    }
};

}  // namespace zt
