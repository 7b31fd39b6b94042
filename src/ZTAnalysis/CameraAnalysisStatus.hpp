// The analysis state shown for one camera; the application words each case itself.
#pragma once

#include <cstddef>
#include <functional>

namespace zt {

enum class CameraAnalysisStatus { disabled, active, noSubstream, thermal, vehicleModelUnavailable };

}  // namespace zt

template <>
struct std::hash<zt::CameraAnalysisStatus> {
    std::size_t operator()(zt::CameraAnalysisStatus s) const noexcept { return static_cast<std::size_t>(s); }
};
