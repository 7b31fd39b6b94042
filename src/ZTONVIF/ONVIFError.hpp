// The one error type of the ONVIF component: every failure of the client
// reaches its caller as one of these cases.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

class ONVIFError : public std::exception {
  public:
    enum class Kind {
        unreachable,
        notONVIF,
        fault,
        malformed,
        timeout,
        notAuthorized,
        insecureAuthenticationRefused,
        noProfiles,
        noStreamURI,
    };

    static ONVIFError unreachable(std::string description) {
        return {Kind::unreachable, std::move(description)};
    }
    static ONVIFError notONVIF(std::optional<int> httpStatus) { return {Kind::notONVIF, {}, {}, httpStatus}; }
    static ONVIFError fault(std::string code, std::string reason) {
        return {Kind::fault, std::move(code), std::move(reason)};
    }
    static ONVIFError malformed(std::string what) { return {Kind::malformed, std::move(what)}; }
    static ONVIFError timeout() { return {Kind::timeout}; }
    static ONVIFError notAuthorized() { return {Kind::notAuthorized}; }
    static ONVIFError insecureAuthenticationRefused() { return {Kind::insecureAuthenticationRefused}; }
    static ONVIFError noProfiles() { return {Kind::noProfiles}; }
    static ONVIFError noStreamURI() { return {Kind::noStreamURI}; }

    Kind kind() const { return kind_; }
    // unreachable: the transport's description; malformed: what was missing; fault: the code.
    const std::string& text() const { return text_; }
    const std::string& code() const { return text_; }
    const std::string& reason() const { return reason_; }
    std::optional<int> httpStatus() const { return httpStatus_; }

    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const ONVIFError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && reason_ == other.reason_ &&
               httpStatus_ == other.httpStatus_;
    }

  private:
    ONVIFError(Kind kind, std::string text = {}, std::string reason = {}, std::optional<int> httpStatus = {});

    Kind kind_;
    std::string text_;
    std::string reason_;
    std::optional<int> httpStatus_;
    std::string message_;
};

std::string_view rawValue(ONVIFError::Kind kind);

}  // namespace zt
