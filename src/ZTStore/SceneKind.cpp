/*
 * Maps scene kinds to their stored text and back; the reverse lookup compares against rawValue, so
 * both directions share one set of spellings.
 */
#include "ZTStore/SceneKind.hpp"

namespace zt {

std::string_view rawValue(SceneKind kind) {
    switch (kind) {
        case SceneKind::person:
            return "person";
        case SceneKind::vehicle:
            return "vehicle";
        case SceneKind::pet:
            return "pet";
        case SceneKind::vehicleDeparture:
            return "vehicleDeparture";
    }
    // Reached only by a value outside the enum.
    return "person";
}

std::optional<SceneKind> sceneKindFromRawValue(std::string_view text) {
    for (const auto kind : allSceneKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace zt
