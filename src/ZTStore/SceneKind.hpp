// What a scene event is about, as detectors report it and the index stores it.
#pragma once

#include <optional>
#include <string_view>

namespace zt {

// Raw values are spelled like the cases; the index's `kind` columns hold them.
enum class SceneKind { person, vehicle, pet, vehicleDeparture };

inline constexpr SceneKind allSceneKinds[] = {SceneKind::person, SceneKind::vehicle, SceneKind::pet,
                                              SceneKind::vehicleDeparture};

std::string_view rawValue(SceneKind kind);
// Case-sensitive; none for any other text.
std::optional<SceneKind> sceneKindFromRawValue(std::string_view text);

}  // namespace zt
