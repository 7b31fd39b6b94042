// Qt 6.4 keeps the pictures its SVG plugin renders for icons past the end of the
// process (the pixmap store is never torn down). Include once per test executable
// whose windows show the camera grid's icons; QtIconLeaks.hpp adds the full stacks the
// offscreen programs need to match these.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqsvg.so\nleak:QQuickPixmap::load\nleak:QSGRenderContext::textureForFactory\n";
}
