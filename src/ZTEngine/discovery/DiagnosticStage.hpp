// The four steps of checking a camera before it is added.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zt {

// Raw values 0 to 3, in the order the steps run.
enum class DiagnosticStage : std::uint8_t {
    reach = 0,       // the camera's host and port answer
    signIn = 1,      // the camera accepts the sign-in
    streams = 2,     // a usable video stream is found and set up
    firstFrame = 3,  // the first picture of the main stream decodes
};

inline constexpr std::array<DiagnosticStage, 4> allDiagnosticStages = {
    DiagnosticStage::reach, DiagnosticStage::signIn, DiagnosticStage::streams, DiagnosticStage::firstFrame};

constexpr int rawValue(DiagnosticStage stage) {
    return static_cast<int>(stage);
}
// No stage for a value outside 0…3.
constexpr std::optional<DiagnosticStage> diagnosticStage(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<DiagnosticStage>(raw);
}

}  // namespace zt
