// Counts the x265 encoders a test program opens, whoever opens them (libheif, libavcodec
// or our own code): the program's own x265_api_get comes first in symbol lookup and hands
// out x265's table with a counting encoder_open. Include it in one file of a program.
#pragma once

#include <dlfcn.h>
#include <x265.h>

#include <atomic>
#include <mutex>

namespace zt::test {

inline std::atomic<int> x265EncodersOpened{0};

namespace detail {
inline const x265_api* realX265Api(int bitDepth) {
    using Get = const x265_api* (*)(int);
#define ZT_X265_NAME_(build) "x265_api_get_" #build
#define ZT_X265_NAME(build) ZT_X265_NAME_(build)
    static const auto get = reinterpret_cast<Get>(dlsym(RTLD_NEXT, ZT_X265_NAME(X265_BUILD)));
#undef ZT_X265_NAME
#undef ZT_X265_NAME_
    return get ? get(bitDepth) : nullptr;
}
inline x265_encoder* (*realOpen)(x265_param*) = nullptr;
inline x265_encoder* countingOpen(x265_param* param) {
    ++x265EncodersOpened;
    return realOpen(param);
}
}  // namespace detail

}  // namespace zt::test

// x265.h names it after its build (x265_api_get_199).
extern "C" const x265_api* x265_api_get(int bitDepth) {
    const x265_api* api = zt::test::detail::realX265Api(bitDepth);
    if (!api || api->bit_depth != 8) return api;  // only 8-bit pictures are counted
    static x265_api counting;
    static std::once_flag once;
    std::call_once(once, [api] {
        counting = *api;
        zt::test::detail::realOpen = api->encoder_open;
        counting.encoder_open = zt::test::detail::countingOpen;
    });
    return &counting;
}
