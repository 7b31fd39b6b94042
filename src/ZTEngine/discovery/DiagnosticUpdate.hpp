// Progress of a camera check: a step starts, a step passes.
#pragma once

#include "ZTEngine/discovery/DiagnosticStage.hpp"

namespace zt {

// No failed update: a failure ends the check with a thrown problem, and the stage
// that was running last is the one that failed.
struct DiagnosticUpdate {
    enum class Kind { running, passed };

    Kind kind = Kind::running;
    DiagnosticStage stage = DiagnosticStage::reach;

    static constexpr DiagnosticUpdate running(DiagnosticStage stage) { return {Kind::running, stage}; }
    static constexpr DiagnosticUpdate passed(DiagnosticStage stage) { return {Kind::passed, stage}; }

    bool operator==(const DiagnosticUpdate&) const = default;
};

}  // namespace zt
