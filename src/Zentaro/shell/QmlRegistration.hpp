// The shell's QML types (registered before any window of the shell loads).
#pragma once

namespace zt::app {

void registerShellQmlTypes();

// Every QML type the application's windows use: the video surface and tokens, the
// shell, the live view, the camera setup views, the walls, panel and tray. Idempotent.
void registerApplicationQmlTypes();

}  // namespace zt::app
