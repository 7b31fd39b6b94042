// The "onvif" log category of this module.
#pragma once

#include "ZTFoundation/ZTLog.hpp"

namespace zt::onvif_detail {

inline const ZTLog::Logger& log() {
    static const ZTLog::Logger logger = ZTLog::logger("onvif");
    return logger;
}

}  // namespace zt::onvif_detail
