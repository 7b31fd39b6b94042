#include "ZTONVIF/ONVIFError.hpp"

namespace zt {

std::string_view rawValue(ONVIFError::Kind kind) {
    switch (kind) {
        case ONVIFError::Kind::unreachable:
            return "unreachable";
        case ONVIFError::Kind::notONVIF:
            return "notONVIF";
        case ONVIFError::Kind::fault:
            return "fault";
        case ONVIFError::Kind::malformed:
            return "malformed";
        case ONVIFError::Kind::timeout:
            return "timeout";
        case ONVIFError::Kind::notAuthorized:
            return "notAuthorized";
        case ONVIFError::Kind::insecureAuthenticationRefused:
            return "insecureAuthenticationRefused";
        case ONVIFError::Kind::noProfiles:
            return "noProfiles";
        case ONVIFError::Kind::noStreamURI:
            return "noStreamURI";
    }
    return "unknown";
}

ONVIFError::ONVIFError(Kind kind, std::string text, std::string reason, std::optional<int> httpStatus)
    : kind_(kind), text_(std::move(text)), reason_(std::move(reason)), httpStatus_(httpStatus) {
    message_ = "ONVIF: ";
    message_ += rawValue(kind_);
    if (!text_.empty()) message_ += " (" + text_ + (reason_.empty() ? "" : ": " + reason_) + ")";
    if (httpStatus_) message_ += " (HTTP " + std::to_string(*httpStatus_) + ")";
}

}  // namespace zt
