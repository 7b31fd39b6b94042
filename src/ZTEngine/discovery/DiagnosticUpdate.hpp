// Progress of a camera check: a step starts, a step passes, something about a step
// the user should know.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ZTEngine/discovery/DiagnosticStage.hpp"

namespace zt {

// What a check reports beside its steps: not a failure, but worth telling.
enum class DiagnosticNotice : std::uint8_t {
    // The camera was signed in to with Basic over plain RTSP: the password crossed
    // the network readable (Base64).
    signInUnencrypted = 0,
};

// The line the technical log shows for a notice.
constexpr std::string_view description(DiagnosticNotice notice) {
    switch (notice) {
        case DiagnosticNotice::signInUnencrypted:
            return "sign-in sent unencrypted (Basic over RTSP)";
    }
    return {};
}

// No failed update: a failure ends the check with a thrown problem, and the stage
// that was running last is the one that failed.
struct DiagnosticUpdate {
    enum class Kind { running, passed, noticed };

    Kind kind = Kind::running;
    DiagnosticStage stage = DiagnosticStage::reach;
    // Set exactly for `noticed`.
    std::optional<DiagnosticNotice> notice;

    static constexpr DiagnosticUpdate running(DiagnosticStage stage) { return {Kind::running, stage, {}}; }
    static constexpr DiagnosticUpdate passed(DiagnosticStage stage) { return {Kind::passed, stage, {}}; }
    static constexpr DiagnosticUpdate noticed(DiagnosticStage stage, DiagnosticNotice notice) {
        return {Kind::noticed, stage, notice};
    }

    bool operator==(const DiagnosticUpdate&) const = default;
};

}  // namespace zt
