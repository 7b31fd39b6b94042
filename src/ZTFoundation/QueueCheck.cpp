/*
 * Reports a failed queue check on stderr and aborts the process.
 */
#include "ZTFoundation/QueueCheck.hpp"

#include <cstdio>
#include <cstdlib>

namespace zt::detail {

void offQueue(std::string_view label, const char* expression, const char* file, int line,
              const char* function) noexcept {
    // A string_view need not end in a null byte, so the label is printed with an explicit length.
    std::fprintf(stderr, "%s:%d: %s: ZT_DCHECK_ON_QUEUE(%s) failed: not running on queue \"%.*s\"\n", file,
                 line, function, expression, static_cast<int>(label.size()), label.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace zt::detail
