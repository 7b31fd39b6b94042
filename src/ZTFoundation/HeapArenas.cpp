#include "ZTFoundation/HeapArenas.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zt {

int HeapArenas::bound() {
#if defined(__GLIBC__)
    // glibc reads the variable itself when the allocator starts; an explicit choice stands.
    if (const char* chosen = std::getenv("MALLOC_ARENA_MAX"); chosen && *chosen) return std::atoi(chosen);
    if (::mallopt(M_ARENA_MAX, limit) != 1) return 0;
    return limit;
#else
    return 0;
#endif
}

}  // namespace zt
