// ZT_DCHECK_ON_QUEUE(queue): in debug builds, aborts with the queue's label and the
// call site when the calling thread is not running on `queue` (a SerialQueue or the
// MainQueue). Compiled out when NDEBUG is defined: its argument is then never evaluated.
//
// Like <cassert>, the macro follows NDEBUG as it stands where this header is
// included, so it has no include guard around the macro.
#ifndef ZT_FOUNDATION_QUEUECHECK_DECLARATIONS
#define ZT_FOUNDATION_QUEUECHECK_DECLARATIONS

#include <string_view>

namespace zt::detail {

// Prints what ran where to stderr, then aborts.
[[noreturn]] void offQueue(std::string_view label, const char* expression, const char* file, int line,
                           const char* function) noexcept;

}  // namespace zt::detail

#endif

#undef ZT_DCHECK_ON_QUEUE
#ifdef NDEBUG
// Still type-checked, never evaluated.
#define ZT_DCHECK_ON_QUEUE(queue) static_cast<void>(sizeof((queue).isCurrent()))
#else
#define ZT_DCHECK_ON_QUEUE(queue)                                                                   \
    do {                                                                                            \
        const auto& zt_checkedQueue_ = (queue);                                                     \
        if (!zt_checkedQueue_.isCurrent())                                                          \
            ::zt::detail::offQueue(zt_checkedQueue_.label(), #queue, __FILE__, __LINE__, __func__); \
    } while (false)
#endif
