// Full stacks for every allocation, so the project's suppressions (tests/lsan.supp) tell
// the pictures Qt keeps for icons apart from ours by function. Not for GL programs under
// Xvfb: slow unwinding on every allocation can deadlock in the unwinder against the
// threaded render loop.
#pragma once

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
