// An access unit paired with the wall-clock time it was received.
#pragma once

#include <chrono>

#include "ZTRTP/AccessUnit.hpp"

namespace zt {

struct TimedAccessUnit {
    AccessUnit unit;
    std::chrono::system_clock::time_point receivedAt;
};

}  // namespace zt
