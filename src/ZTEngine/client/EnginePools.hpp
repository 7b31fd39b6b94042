// The engine's thread pools, so that disk and D-Bus stalls and scene analysis never delay video.
#pragma once

#include "ZTFoundation/ThreadPool.hpp"

namespace zt {

struct EnginePools {
    // Camera, display and relay queues: short handlers, never blocking.
    static ThreadPool& live();
    // Keyring, preview, recording and index work that may block on the disk or D-Bus.
    static ThreadPool& blocking();
    // Scene analysis: the analysers' queues (decoding, motion, covers) and the detector's
    // workers, CPU work that would make the live queues' handlers wait.
    static ThreadPool& analysis();
};

}  // namespace zt
