// One camera found on the local network by the device finder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ZTONVIF/DeviceSummary.hpp"

namespace zt {

struct FoundCamera {
    // How to reach the camera.
    struct Kind {
        enum class Case { onvif, rtspOnly };

        Case which = Case::onvif;
        URL deviceURL;           // onvif: the device service address for the ONVIF client
        std::uint16_t port = 0;  // rtspOnly: the port that answered RTSP

        static Kind onvif(URL deviceURL) { return Kind{Case::onvif, std::move(deviceURL), 0}; }
        static Kind rtspOnly(std::uint16_t port) { return Kind{Case::rtspOnly, URL(), port}; }

        bool isONVIF() const { return which == Case::onvif; }
        bool isRTSPOnly() const { return which == Case::rtspOnly; }

        // Same case with equal payloads; the other case's fields play no part.
        bool operator==(const Kind& other) const {
            if (which != other.which) return false;
            return which == Case::onvif ? deviceURL == other.deviceURL : port == other.port;
        }
    };

    // Which branch of the run reported the camera.
    enum class Source { multicast, scan };

    std::string host;
    Kind kind;
    Source source = Source::scan;
    std::optional<std::string> name;
    std::optional<std::string> hardware;
    std::optional<std::string> endpoint;
    // multicast: the address the WS-Discovery reply came from, which may differ from
    // the host the reply names.
    std::optional<std::string> responder;

    bool operator==(const FoundCamera&) const = default;
};

}  // namespace zt
