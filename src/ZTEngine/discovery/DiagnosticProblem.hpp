// The one error the engine shows the user when adding, listing or checking a
// camera fails, and the translation of the ONVIF and RTSP clients' failures into it.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ZTEngine/discovery/DiagnosticStage.hpp"
#include "ZTONVIF/ONVIFError.hpp"
#include "ZTRTSP/RTSPClient.hpp"

namespace zt {

// Raw values are the case names, letter case included.
enum class DiagnosticProblem {
    invalidAddress,
    hostUnreachable,
    portClosed,
    localNetworkDenied,
    timeout,
    authRejected,
    authMethodUnsupported,
    accountLocked,
    tapoCameraAccountRequired,
    noProfiles,
    rtspDisabled,
    unsupportedCodec,
    tooManySessions,
    certificateChanged,
    secureConnectionFailed,
    // The address's scheme does not match the port: plain RTSP to a TLS port, and TLS
    // to a plain RTSP port.
    portExpectsRTSPS,
    portWithoutTLS,
    noKeyframe,
    decoderError,
    badParameterSets,
    keychain,
    alreadyAdded,
    unexpected,
};

inline constexpr std::size_t diagnosticProblemCount = 23;
// Every case in declaration order.
const std::array<DiagnosticProblem, diagnosticProblemCount>& allDiagnosticProblems();

std::string_view rawValue(DiagnosticProblem problem);
// Exact, case-sensitive match of a case name; nothing otherwise.
std::optional<DiagnosticProblem> diagnosticProblem(std::string_view raw);

// A DiagnosticProblem thrown as an exception; what() is its raw value.
class DiagnosticProblemError : public std::exception {
  public:
    explicit DiagnosticProblemError(DiagnosticProblem problem) : problem_(problem) {}
    DiagnosticProblem problem() const { return problem_; }
    const char* what() const noexcept override;
    bool operator==(const DiagnosticProblemError& other) const { return problem_ == other.problem_; }

  private:
    DiagnosticProblem problem_;
};

// The model is the text discovery learnt for an ONVIF camera; none for a camera
// typed in by hand. A refused sign-in from a model containing "tapo" (any letter
// case) asks for the camera-account sign-in.
DiagnosticProblem onvifProblem(const ONVIFError& error, const std::optional<std::string>& model);
// The stage is the check's step that was running when the client failed.
DiagnosticProblem rtspProblem(const RTSPClient::Failure& failure, DiagnosticStage stage,
                              const std::optional<std::string>& model);

}  // namespace zt

template <>
struct std::hash<zt::DiagnosticProblem> {
    std::size_t operator()(zt::DiagnosticProblem p) const noexcept { return static_cast<std::size_t>(p); }
};
