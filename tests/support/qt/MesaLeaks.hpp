// For test programs on a GL scene graph (Xvfb, llvmpipe): Mesa's software driver keeps
// a few allocations for the life of the process. Unloaded before the leak check, they
// would show as leaks of an unknown module; pinned, the driver stays loaded and what it
// keeps stays reachable, so no suppression is needed for it.
#pragma once

#include <dlfcn.h>

namespace zt::test {
[[maybe_unused]] inline const bool pinnedMesaDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}  // namespace zt::test
