/*
 * Turns failures of the ONVIF and RTSP clients into the single problem shown to the user, and
 * converts problems to and from their text names. Both translators switch on the failure's kind
 * and share one helper for refused sign-ins, so a given camera model gets the same answer over
 * either protocol. The RTSP side also weighs the step that was running and hands status replies to
 * a table of codes. The name table is indexed by the enum's numeric value, which ties its order to
 * the declaration in the header.
 */
#include "ZTEngine/discovery/DiagnosticProblem.hpp"

#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

using P = DiagnosticProblem;

// Entry i must name the enumerator whose value is i: "timeout" sits at index 4 because it is
// declared fifth. Inserting or moving a case in only one of the two lists shifts the names after
// it. The array size rejects surplus names at compile time, but a shortfall would compile and
// leave empty views at the end.
constexpr std::array<std::string_view, diagnosticProblemCount> names = {
    "invalidAddress",
    "hostUnreachable",
    "portClosed",
    "localNetworkDenied",
    "timeout",
    "authRejected",
    "authMethodUnsupported",
    "accountLocked",
    "tapoCameraAccountRequired",
    "noProfiles",
    "rtspDisabled",
    "unsupportedCodec",
    "tooManySessions",
    "certificateChanged",
    "secureConnectionFailed",
    "portExpectsRTSPS",
    "portWithoutTLS",
    "noKeyframe",
    "decoderError",
    "badParameterSets",
    "keychain",
    "alreadyAdded",
    "unexpected",
};

// Case-insensitive containment by full Unicode lower-casing in the root locale,
// so the result never depends on the user's locale.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return text::toLower(text).find(text::toLower(word)) != std::string::npos;
}

// Without a model, as for a camera typed in by hand, the answer is plain authRejected.
P signInRefused(const std::optional<std::string>& model) {
    return model && containsIgnoringCase(*model, "tapo") ? P::tapoCameraAccountRequired : P::authRejected;
}

P statusProblem(const RTSPClient::Failure& failure, const std::optional<std::string>& model) {
    switch (failure.code()) {
        // A 403 is ambiguous, so the reason text decides: "Account Locked" gives accountLocked,
        // while "Forbidden" counts as a refused sign-in and then depends on the model.
        case 403:
            return containsIgnoringCase(failure.reason(), "locked") ? P::accountLocked : signInRefused(model);
        case 423:
            return P::accountLocked;
        case 404:
        case 461:
            return P::rtspDisabled;
        case 453:
            return P::tooManySessions;
        default:
            return P::unexpected;
    }
}

}  // namespace

const std::array<DiagnosticProblem, diagnosticProblemCount>& allDiagnosticProblems() {
    // Built once, on first call, and thread-safe as a function-local static. The cast relies on
    // the enumerators running from 0 without gaps.
    static const auto all = [] {
        std::array<DiagnosticProblem, diagnosticProblemCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<DiagnosticProblem>(i);
        return out;
    }();
    return all;
}

// A value outside the enum makes at() throw std::out_of_range.
std::string_view rawValue(DiagnosticProblem problem) {
    return names.at(static_cast<std::size_t>(problem));
}

std::optional<DiagnosticProblem> diagnosticProblem(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == raw) return static_cast<DiagnosticProblem>(i);
    }
    return std::nullopt;
}

const char* DiagnosticProblemError::what() const noexcept {
    // Indexes without at(), since a throw from a noexcept function would terminate the program.
    // data() works as a C string because each view covers a whole null-terminated literal.
    return names[static_cast<std::size_t>(problem_)].data();
}

DiagnosticProblem onvifProblem(const ONVIFError& error, const std::optional<std::string>& model) {
    using K = ONVIFError::Kind;
    switch (error.kind()) {
        case K::unreachable:
            return P::hostUnreachable;
        case K::notONVIF:
            return P::rtspDisabled;
        case K::fault:
            // Code and reason are joined so that the word is found in either one.
            return containsIgnoringCase(error.code() + error.reason(), "locked") ? P::accountLocked
                                                                                 : P::unexpected;
        case K::malformed:
            return P::unexpected;
        case K::timeout:
            return P::timeout;
        case K::notAuthorized:
            return signInRefused(model);
        case K::insecureAuthenticationRefused:
            return P::authMethodUnsupported;
        case K::noProfiles:
            return P::noProfiles;
        case K::noStreamURI:
            return P::rtspDisabled;
    }
    // Reached only by a kind that matches no case above.
    return P::unexpected;
}

DiagnosticProblem rtspProblem(const RTSPClient::Failure& failure, DiagnosticStage stage,
                              const std::optional<std::string>& model) {
    using K = RTSPClient::Failure::Kind;
    const bool firstFrame = stage == DiagnosticStage::firstFrame;
    // Every case is listed: a new client failure must be given its problem here.
    // A server on the port that answers but does not speak RTSP becomes
    // rtspDisabled, as an ONVIF port that is not ONVIF does.
    switch (failure.kind()) {
        case K::tls:
            return P::secureConnectionFailed;
        case K::certificateMismatch:
            return P::certificateChanged;
        case K::requestTimeout:
            // Once the first picture is awaited, a timeout means that no decodable picture came;
            // in earlier steps it is an ordinary timeout.
            return firstFrame ? P::noKeyframe : P::timeout;
        case K::status:
            return statusProblem(failure, model);
        case K::unsupportedCodec:
            return P::unsupportedCodec;
        case K::protocolViolation:
            return P::unexpected;
        case K::network:
            return P::hostUnreachable;
        case K::connectionRefused:
            // A refusal during reach means the port is closed. In a later step it is reported as
            // RTSP being disabled.
            return stage == DiagnosticStage::reach ? P::portClosed : P::rtspDisabled;
        case K::hostUnreachable:
            return P::hostUnreachable;
        case K::localNetworkDenied:
            return P::localNetworkDenied;
        case K::connectTimeout:
            return P::timeout;
        case K::credentialsRequired:
        case K::authenticationRejected:
            return signInRefused(model);
        case K::unsupportedAuthentication:
            return P::authMethodUnsupported;
        case K::unsupportedTransport:
            return P::rtspDisabled;
        case K::noVideoTrack:
            return P::noProfiles;
        case K::dataTimeout:
        case K::closedByPeer:
            // Silence or a hang-up follows the same split: noKeyframe during firstFrame,
            // hostUnreachable in any earlier step.
            return firstFrame ? P::noKeyframe : P::hostUnreachable;
        case K::cancelled:
            return P::unexpected;
        case K::notRTSPServer:
            return P::rtspDisabled;
        case K::tlsExpected:
            return P::portExpectsRTSPS;
        case K::notTLS:
            return P::portWithoutTLS;
    }
    return P::unexpected;
}

}  // namespace zt
