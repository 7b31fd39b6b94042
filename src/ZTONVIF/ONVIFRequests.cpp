#include "ZTONVIF/ONVIFRequests.hpp"

namespace zt {

namespace ONVIFBody {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string getProfiles(bool media2) {
    return media2 ? "<tr2:GetProfiles><tr2:Type>All</tr2:Type></tr2:GetProfiles>" : "<trt:GetProfiles/>";
}

std::string getStreamURI(std::string_view profileToken, bool media2) {
    const std::string t = escape(profileToken);
    if (media2) {
        return "<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>" + t +
               "</tr2:ProfileToken></tr2:GetStreamUri>";
    }
    return "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</"
           "tt:Stream><tt:Transport><tt:Protocol>RTSP"
           "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
           t + "</trt:ProfileToken></trt:GetStreamUri>";
}

std::string getSnapshotURI(std::string_view profileToken, bool media2) {
    const std::string t = escape(profileToken);
    if (media2)
        return "<tr2:GetSnapshotUri><tr2:ProfileToken>" + t + "</tr2:ProfileToken></tr2:GetSnapshotUri>";
    return "<trt:GetSnapshotUri><trt:ProfileToken>" + t + "</trt:ProfileToken></trt:GetSnapshotUri>";
}

}  // namespace ONVIFBody

}  // namespace zt
