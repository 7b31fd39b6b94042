#include "ZTEngine/client/EnginePools.hpp"

#include <algorithm>
#include <thread>

namespace zt {

ThreadPool& EnginePools::live() {
    static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

ThreadPool& EnginePools::blocking() {
    // Blocked threads wait rather than compute: enough of them that one stalled
    // disk or bus call leaves the others running.
    static ThreadPool pool(std::max(4u, std::thread::hardware_concurrency() / 2));
    return pool;
}

ThreadPool& EnginePools::analysis() {
    // Leaves a share of the cores to decoding for display and to the interface.
    static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency() / 2));
    return pool;
}

}  // namespace zt
