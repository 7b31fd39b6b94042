// How many heaps the C library's allocator keeps for the program's threads.
#pragma once

namespace zt {

// glibc's malloc gives a thread that meets contention an arena of its own, up to eight per
// core, and keeps memory freed in an arena for that arena. With the engine's many short-lived
// allocations on many threads (camera, display and recorder queues, decoders), resident
// memory then follows which threads happened to run where, not the number of cameras.
struct HeapArenas {
    // At most this many arenas (chosen by measurement: bench_RecordingManagerBench's
    // 64 recorded and displayed cameras).
    static constexpr int limit = 4;

    // Bounds the process's arenas to `limit`, unless MALLOC_ARENA_MAX in the environment
    // already chose a bound. Call first thing in main(): arenas made before are kept.
    // Returns the bound in force, 0 when the allocator is not glibc's.
    static int bound();
};

}  // namespace zt
