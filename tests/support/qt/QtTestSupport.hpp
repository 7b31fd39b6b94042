// Helpers for tests that run on the Qt GUI thread.
#pragma once

#include <chrono>
#include <functional>

namespace zt::test {

// Processes Qt events until done() holds or the wall-clock limit passes; true when done.
// The limit only bounds a failing test: nothing here measures time.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zt::test
