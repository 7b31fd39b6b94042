// The live state of a camera as every display attached to it shows it.
#pragma once

#include <string_view>

namespace zt {

enum class PreviewStatus {
    connecting,
    reconnecting,
    live,
    liveWithPacketLoss,
    credentialsRequired,
    localNetworkDenied,
    secureConnectionFailed,
    unsupportedVideo,
    connectionFailed,
    certificateChanged,
};

// The case name, for logs.
std::string_view describe(PreviewStatus status);

}  // namespace zt
