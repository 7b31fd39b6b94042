// The two operations the ONVIF client needs from the RTSP address type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZTRTSP/RTSPURL.hpp"

namespace zt::onvif_detail {

// The same address with another host (when given) and without any credentials.
RTSPURL withHostAndNoCredentials(const RTSPURL& url, std::optional<std::string> host);

}  // namespace zt::onvif_detail
