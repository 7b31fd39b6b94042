// How an RTSP session fails: the client's failure cases, whether a new attempt can
// cure each, and the mapping of socket, resolver and TLS errors onto them.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "ZTFoundation/Asio.hpp"

namespace zt {

// Thrown by RTSPClient (as RTSPClient::Failure); equal when the case and every payload are.
class RTSPClientFailure : public std::exception {
  public:
    enum class Kind {
        tls,
        certificateMismatch,
        requestTimeout,
        status,
        unsupportedCodec,
        protocolViolation,
        network,
        connectionRefused,
        hostUnreachable,
        localNetworkDenied,
        connectTimeout,
        credentialsRequired,
        authenticationRejected,
        unsupportedAuthentication,
        unsupportedTransport,
        noVideoTrack,
        dataTimeout,
        closedByPeer,
        cancelled,
        // The peer answered our first request in another protocol (an HTTP server on the
        // RTSP port, say); shown as "not an RTSP server". Retried: a camera may be booting.
        notRTSPServer,
        // The port speaks TLS: a plain request was answered with a TLS record. Shown as
        // "use an rtsps:// address". Retried, as any answer of the wrong kind.
        tlsExpected,
        // The port speaks plain RTSP: the TLS handshake was answered with an RTSP reply.
        // Shown as "use an rtsp:// address". Retried.
        notTLS,
    };

    static RTSPClientFailure tls(std::int32_t status);
    static RTSPClientFailure certificateMismatch(std::string observed);
    static RTSPClientFailure requestTimeout(std::string method);
    static RTSPClientFailure status(std::int64_t code, std::string reason, std::string method);
    static RTSPClientFailure unsupportedCodec(std::vector<std::string> encodings);
    static RTSPClientFailure protocolViolation(std::string text);
    static RTSPClientFailure network(std::string description);
    // firstLine: the start of the peer's answer, as received.
    static RTSPClientFailure notRTSPServer(std::string firstLine);
    static RTSPClientFailure connectionRefused() { return RTSPClientFailure(Kind::connectionRefused); }
    static RTSPClientFailure hostUnreachable() { return RTSPClientFailure(Kind::hostUnreachable); }
    static RTSPClientFailure localNetworkDenied() { return RTSPClientFailure(Kind::localNetworkDenied); }
    static RTSPClientFailure connectTimeout() { return RTSPClientFailure(Kind::connectTimeout); }
    static RTSPClientFailure credentialsRequired() { return RTSPClientFailure(Kind::credentialsRequired); }
    static RTSPClientFailure authenticationRejected() {
        return RTSPClientFailure(Kind::authenticationRejected);
    }
    static RTSPClientFailure unsupportedAuthentication() {
        return RTSPClientFailure(Kind::unsupportedAuthentication);
    }
    static RTSPClientFailure unsupportedTransport() { return RTSPClientFailure(Kind::unsupportedTransport); }
    static RTSPClientFailure noVideoTrack() { return RTSPClientFailure(Kind::noVideoTrack); }
    static RTSPClientFailure dataTimeout() { return RTSPClientFailure(Kind::dataTimeout); }
    static RTSPClientFailure closedByPeer() { return RTSPClientFailure(Kind::closedByPeer); }
    static RTSPClientFailure cancelled() { return RTSPClientFailure(Kind::cancelled); }
    static RTSPClientFailure tlsExpected() { return RTSPClientFailure(Kind::tlsExpected); }
    static RTSPClientFailure notTLS() { return RTSPClientFailure(Kind::notTLS); }

    Kind kind() const { return kind_; }
    // Payloads; each is meaningful only for its own cases.
    std::int32_t tlsStatus() const { return tlsStatus_; }
    const std::string& observed() const { return text_; }                     // certificateMismatch
    const std::string& method() const { return method_; }                     // requestTimeout, status
    std::int64_t code() const { return code_; }                               // status
    const std::string& reason() const { return text_; }                       // status
    const std::string& text() const { return text_; }                         // protocolViolation, network
    const std::vector<std::string>& encodings() const { return encodings_; }  // unsupportedCodec

    // A socket, resolver or TLS error by its symbol.
    static RTSPClientFailure from(const ErrorCode& error);

    // Whether trying again (a new connection) can cure it.
    bool isRetryable() const;
    // "status(code: 404, reason: \"Not Found\", method: \"DESCRIBE\")" and the like.
    std::string description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const RTSPClientFailure& other) const;

  private:
    explicit RTSPClientFailure(Kind kind);
    void describeSelf();

    Kind kind_;
    std::int32_t tlsStatus_ = 0;
    std::int64_t code_ = 0;
    std::string text_;
    std::string method_;
    std::vector<std::string> encodings_;
    std::string what_;
};

inline std::ostream& operator<<(std::ostream& out, const RTSPClientFailure& failure) {
    return out << failure.description();
}

}  // namespace zt
