// The camera-setup views' C++ types in QML module "Zentaro.Setup" 1.0.
#pragma once

namespace zt::app {

inline constexpr const char* setupQmlModule = "Zentaro.Setup";

// Once, before the add-camera pane or the zones view is loaded. Idempotent.
void registerSetupQmlTypes();

}  // namespace zt::app
