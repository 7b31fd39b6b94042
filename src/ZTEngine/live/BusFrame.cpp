/*
 * Renders a discontinuity as short text: "restarted", or "dropped(3)" for a count of 3.
 */
#include "ZTEngine/live/BusFrame.hpp"

#include <fmt/format.h>

namespace zt {

std::string BusFrame::Discontinuity::description() const {
    return kind == Kind::restarted ? std::string("restarted") : fmt::format("dropped({})", count);
}

}  // namespace zt
