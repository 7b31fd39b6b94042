/*
 * Builds failure values, renders them as text and sorts error codes into kinds. A factory with a
 * payload constructs the value from its kind, fills the payload fields and calls describeSelf
 * again, because the constructor has already rendered the text from empty ones. The text is kept
 * in what_, which both description and what return, so a change to a payload must be followed by a
 * new describeSelf. from picks the kind for a Boost error code, and isRetryable answers from the
 * kind, plus the code for status.
 */
#include "ZTRTSP/RTSPClientFailure.hpp"

#include <cerrno>

#include <boost/asio/ssl/error.hpp>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

// Renders at once, so a kind without a payload is complete after construction.
RTSPClientFailure::RTSPClientFailure(Kind kind) : kind_(kind) {
    describeSelf();
}

// The text reads tls(0) until the second describeSelf puts the real status in.
RTSPClientFailure RTSPClientFailure::tls(std::int32_t status) {
    RTSPClientFailure f(Kind::tls);
    f.tlsStatus_ = status;
    f.describeSelf();
    return f;
}

// text_ is shared by several kinds: the observed value here, the reason for status, the first line
// for notRTSPServer. Their accessors return the same string, so check kind before reading it.
RTSPClientFailure RTSPClientFailure::certificateMismatch(std::string observed) {
    RTSPClientFailure f(Kind::certificateMismatch);
    f.text_ = std::move(observed);
    f.describeSelf();
    return f;
}

RTSPClientFailure RTSPClientFailure::requestTimeout(std::string method) {
    RTSPClientFailure f(Kind::requestTimeout);
    f.method_ = std::move(method);
    f.describeSelf();
    return f;
}

// code_ is more than display text: isRetryable decides on it.
RTSPClientFailure RTSPClientFailure::status(std::int64_t code, std::string reason, std::string method) {
    RTSPClientFailure f(Kind::status);
    f.code_ = code;
    f.text_ = std::move(reason);
    f.method_ = std::move(method);
    f.describeSelf();
    return f;
}

// The order of the list is kept and counts in operator==.
RTSPClientFailure RTSPClientFailure::unsupportedCodec(std::vector<std::string> encodings) {
    RTSPClientFailure f(Kind::unsupportedCodec);
    f.encodings_ = std::move(encodings);
    f.describeSelf();
    return f;
}

RTSPClientFailure RTSPClientFailure::protocolViolation(std::string text) {
    RTSPClientFailure f(Kind::protocolViolation);
    f.text_ = std::move(text);
    f.describeSelf();
    return f;
}

RTSPClientFailure RTSPClientFailure::network(std::string description) {
    RTSPClientFailure f(Kind::network);
    f.text_ = std::move(description);
    f.describeSelf();
    return f;
}

RTSPClientFailure RTSPClientFailure::notRTSPServer(std::string firstLine) {
    RTSPClientFailure f(Kind::notRTSPServer);
    f.text_ = std::move(firstLine);
    f.describeSelf();
    return f;
}

// The switch names every Kind and has no default, so a compiler that checks enum switches can
// point out a new kind that was not sorted here.
bool RTSPClientFailure::isRetryable() const {
    switch (kind_) {
        case Kind::certificateMismatch:
        case Kind::unsupportedCodec:
        case Kind::localNetworkDenied:
        case Kind::credentialsRequired:
        case Kind::authenticationRejected:
        case Kind::unsupportedAuthentication:
        case Kind::unsupportedTransport:
        case Kind::noVideoTrack:
        case Kind::cancelled:
            return false;
        // 453 Not Enough Bandwidth clears up by itself; other 4xx answers do not.
        case Kind::status:
            // The limit is exclusive: 500 and 503 give true, while 499, 404 and 302 give false.
            return code_ == 453 || code_ > 499;
        case Kind::tls:
        case Kind::requestTimeout:
        case Kind::protocolViolation:
        case Kind::network:
        case Kind::connectionRefused:
        case Kind::hostUnreachable:
        case Kind::connectTimeout:
        case Kind::dataTimeout:
        case Kind::closedByPeer:
        case Kind::notRTSPServer:
        case Kind::tlsExpected:
        case Kind::notTLS:
            return true;
    }
    return true;
}

// what_ is left out because it is derived from the fields compared here. Payloads a kind does not
// use keep their defaults, so one comparison serves all kinds.
bool RTSPClientFailure::operator==(const RTSPClientFailure& o) const {
    return kind_ == o.kind_ && tlsStatus_ == o.tlsStatus_ && code_ == o.code_ && text_ == o.text_ &&
           method_ == o.method_ && encodings_ == o.encodings_;
}

std::string RTSPClientFailure::description() const {
    return what_;
}

// Replaces what_ as a whole from kind_ and the current payloads, so a repeated call leaves nothing
// of the earlier text.
void RTSPClientFailure::describeSelf() {
    switch (kind_) {
        case Kind::tls:
            what_ = "tls(" + std::to_string(tlsStatus_) + ")";
            break;
        case Kind::certificateMismatch:
            what_ = "certificateMismatch(observed: " + text::quoted(text_) + ")";
            break;
        case Kind::requestTimeout:
            what_ = "requestTimeout(method: " + text::quoted(method_) + ")";
            break;
        case Kind::status:
            what_ = "status(code: " + std::to_string(code_) + ", reason: " + text::quoted(text_) +
                    ", method: " + text::quoted(method_) + ")";
            break;
        case Kind::unsupportedCodec: {
            what_ = "unsupportedCodec([";
            // The separator goes before every entry but the first, so an empty list gives
            // unsupportedCodec([]).
            for (std::size_t i = 0; i < encodings_.size(); ++i)
                what_ += (i ? ", " : "") + text::quoted(encodings_[i]);
            what_ += "])";
            break;
        }
        case Kind::protocolViolation:
            what_ = "protocolViolation(" + text::quoted(text_) + ")";
            break;
        case Kind::network:
            what_ = "network(" + text::quoted(text_) + ")";
            break;
        case Kind::connectionRefused:
            what_ = "connectionRefused";
            break;
        case Kind::hostUnreachable:
            what_ = "hostUnreachable";
            break;
        case Kind::localNetworkDenied:
            what_ = "localNetworkDenied";
            break;
        case Kind::connectTimeout:
            what_ = "connectTimeout";
            break;
        case Kind::credentialsRequired:
            what_ = "credentialsRequired";
            break;
        case Kind::authenticationRejected:
            what_ = "authenticationRejected";
            break;
        case Kind::unsupportedAuthentication:
            what_ = "unsupportedAuthentication";
            break;
        case Kind::unsupportedTransport:
            what_ = "unsupportedTransport";
            break;
        case Kind::noVideoTrack:
            what_ = "noVideoTrack";
            break;
        case Kind::dataTimeout:
            what_ = "dataTimeout";
            break;
        case Kind::closedByPeer:
            what_ = "closedByPeer";
            break;
        case Kind::cancelled:
            what_ = "cancelled";
            break;
        case Kind::notRTSPServer:
            what_ = "notRTSPServer(" + text::quoted(text_) + ")";
            break;
        case Kind::tlsExpected:
            what_ = "tlsExpected";
            break;
        case Kind::notTLS:
            what_ = "notTLS";
            break;
    }
}

// Tests the category before the value, because the same number means different things in different
// categories.
RTSPClientFailure RTSPClientFailure::from(const ErrorCode& error) {
    // On POSIX systems both categories number their errors by errno, so one switch serves both.
    if (error.category() == boost::system::system_category() ||
        error.category() == boost::system::generic_category()) {
        switch (error.value()) {
            case EPIPE:
            case ECONNRESET:
            case ENOTCONN:
                return RTSPClientFailure::closedByPeer();
            case ENETDOWN:
            case ENETUNREACH:
            case EHOSTDOWN:
            case EHOSTUNREACH:
                return RTSPClientFailure::hostUnreachable();
            // An ETIMEDOUT ends as connectTimeout whatever operation met it; dataTimeout and
            // requestTimeout do not come from this mapping.
            case ETIMEDOUT:
                return RTSPClientFailure::connectTimeout();
            case ECONNREFUSED:
                return RTSPClientFailure::connectionRefused();
            // Asio completes cancelled operations with operation_aborted, which is ECANCELED on
            // POSIX, so a cancel ends as a kind that is not retried.
            case ECANCELED:
                return RTSPClientFailure::cancelled();
            default:
                return RTSPClientFailure::network(error.message());
        }
    }
    // These are the resolver's categories: a name that cannot be looked up counts as an
    // unreachable host and stays retryable.
    if (error.category() == asio::error::get_netdb_category() ||
        error.category() == asio::error::get_addrinfo_category()) {
        return RTSPClientFailure::hostUnreachable();
    }
    // Values of both TLS categories land in the same tlsStatus, so the number alone does not tell
    // which one it came from.
    if (error.category() == asio::error::get_ssl_category() ||
        error.category() == asio::ssl::error::get_stream_category()) {
        return RTSPClientFailure::tls(static_cast<std::int32_t>(error.value()));
    }
    // Asio keeps eof in a category of its own, so none of the tests above catch it. An orderly end
    // of stream gives the same kind as a reset.
    if (error == asio::error::eof) return RTSPClientFailure::closedByPeer();
    return RTSPClientFailure::network(error.message());
}

}  // namespace zt
