/*
 * Turns requests and responses into wire bytes through one shared serialize, which differs for
 * them only in the start line.
 */
#include "ZTRTSP/RTSPMessage.hpp"

#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

Bytes serialize(std::string startLine, const RTSPHeaders& headers, const Bytes& body) {
    std::string head = std::move(startLine);
    head += "\r\n";
    for (const auto& field : headers) {
        head += field.name;
        head += ": ";
        head += field.value;
        head += "\r\n";
    }
    // A 5-byte body adds "Content-Length: 5" after the stored fields. An empty body adds nothing,
    // and a stored length in any letter case is sent unchanged.
    if (!body.empty() && !headers.indexOf("Content-Length")) {
        head += text::concat({"Content-Length: ", std::to_string(body.size()), "\r\n"});
    }
    head += "\r\n";
    Bytes out;
    out.reserve(head.size() + body.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

Bytes RTSPRequest::serialized() const {
    return serialize(text::concat({method, " ", uri, " RTSP/1.0"}), headers, body);
}

// With an empty reason the line still ends in the space after the code.
Bytes RTSPResponse::serialized() const {
    return serialize(text::concat({"RTSP/1.0 ", std::to_string(statusCode), " ", reason}), headers, body);
}

std::string RTSPResponse::bodyText() const {
    return text::decodeUTF8Lossy(ByteView(body));
}

}  // namespace zt
