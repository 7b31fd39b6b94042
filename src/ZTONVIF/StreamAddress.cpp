#include "ZTONVIF/StreamAddress.hpp"

namespace zt::onvif_detail {

RTSPURL withHostAndNoCredentials(const RTSPURL& url, std::optional<std::string> host) {
    return RTSPURL(url.isSecure, host ? std::move(*host) : url.host, url.port, url.pathAndQuery);
}

}  // namespace zt::onvif_detail
