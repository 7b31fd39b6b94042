// The kinds of objects scene analysis finds; their raw values are a storage format.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zt {

enum class SceneKind { person, vehicle, pet, vehicleDeparture };

// Every kind in declaration order (the order in which kinds are listed and written).
inline constexpr std::array<SceneKind, 4> allSceneKinds{SceneKind::person, SceneKind::vehicle, SceneKind::pet,
                                                        SceneKind::vehicleDeparture};

std::string_view rawValue(SceneKind kind);
// Case-sensitive: "Person" is no kind.
std::optional<SceneKind> sceneKindFromRawValue(std::string_view raw);

}  // namespace zt
