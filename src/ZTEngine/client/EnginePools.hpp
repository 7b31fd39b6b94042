// The engine's two thread pools, so that disk and D-Bus stalls never delay video.
#pragma once

#include "ZTFoundation/ThreadPool.hpp"

namespace zt {

struct EnginePools {
    // Camera, display and relay queues: short handlers, never blocking.
    static ThreadPool& live();
    // Keyring, preview, recording and index work that may block on the disk or D-Bus.
    static ThreadPool& blocking();
};

}  // namespace zt
