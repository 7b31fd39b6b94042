// Allocations that ONNX Runtime and x265 keep for the life of the process (their
// global state), which LeakSanitizer would report at exit. Include once per test
// program that runs either library.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\nleak:libx265.so\n";
}
