// The shell's QML types (registered before any window of the shell loads).
#pragma once

namespace zt::app {

void registerShellQmlTypes();

}  // namespace zt::app
