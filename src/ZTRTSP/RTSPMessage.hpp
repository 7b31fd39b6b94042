// RTSP/1.0 requests and responses as values, and their bytes on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZTFoundation/Bytes.hpp"
#include "ZTRTSP/RTSPHeaders.hpp"

namespace zt {

struct RTSPRequest {
    std::string method;
    std::string uri;  // written unchanged
    RTSPHeaders headers;
    Bytes body;

    // Request line, fields in order, a Content-Length for a non-empty body
    // unless one is stored, the empty line, the body. Nothing is escaped.
    Bytes serialized() const;
    std::optional<std::int64_t> cseq() const { return headers.cseq(); }
    bool operator==(const RTSPRequest&) const = default;
};

struct RTSPResponse {
    std::int64_t statusCode = 0;
    std::string reason;
    RTSPHeaders headers;
    Bytes body;

    Bytes serialized() const;
    std::optional<std::int64_t> cseq() const { return headers.cseq(); }
    // The body as UTF-8, each ill-formed sequence replaced by U+FFFD.
    std::string bodyText() const;
    bool operator==(const RTSPResponse&) const = default;
};

}  // namespace zt
