// Registers ZTUI's types with QML under "Zentaro.UI" 1.0. Call once, before any
// QML engine loads, on the GUI thread.
#pragma once

namespace zt::ui {

inline constexpr const char* qmlModule = "Zentaro.UI";

void registerQmlTypes();

}  // namespace zt::ui
