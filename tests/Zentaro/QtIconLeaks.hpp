// Qt 6.4 keeps the pictures its SVG plugin renders for icons past the end of the
// process (the pixmap store is never torn down); full stacks let LeakSanitizer
// tell those apart from ours. Include once per test executable whose windows show
// the camera grid's icons.
#pragma once

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqsvg.so\nleak:QQuickPixmap::load\nleak:QSGRenderContext::textureForFactory\n";
}
