// X11 window states Qt has no API for. Each call does nothing off X11.
#pragma once

class QWindow;

namespace zt {

// Asks the window manager to show a mapped window on every virtual desktop
// (_NET_WM_STATE_STICKY and _NET_WM_DESKTOP 0xFFFFFFFF).
void setStickyOnX11(QWindow& window);

}  // namespace zt
