// What a user notification says about a scene event that has just started.
#pragma once

#include <optional>
#include <string>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTStore/SceneKind.hpp"

namespace zt {

struct CameraEventNotice {
    UUID cameraID;
    std::string cameraName;  // as the camera was named when its analysis began
    SceneKind kind = SceneKind::person;
    UUID id;                     // the event's
    std::optional<Bytes> cover;  // HEIC

    bool operator==(const CameraEventNotice&) const = default;
};

}  // namespace zt
