// The icon leak suppressions with full stacks, so LeakSanitizer tells Qt's kept
// pictures apart from ours. Not for GL programs under Xvfb: slow unwinding on every
// allocation can deadlock in the unwinder against the threaded render loop (they
// include QtIconLeakSuppressions.hpp alone).
#pragma once

#include "Zentaro/QtIconLeakSuppressions.hpp"

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
