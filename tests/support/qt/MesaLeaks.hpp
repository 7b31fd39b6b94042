// For test programs on a GL scene graph (Xvfb, llvmpipe): Mesa's software driver keeps
// a few allocations for the life of the process and is unloaded before the leak check
// runs, when LeakSanitizer can no longer name it. Pinned, its frames keep their names,
// and with-xvfb's suppressions (tests/support/qt/mesa.supp) cover just those.
#pragma once

#include <dlfcn.h>

namespace zt::test {
[[maybe_unused]] inline const bool pinnedMesaDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}  // namespace zt::test
