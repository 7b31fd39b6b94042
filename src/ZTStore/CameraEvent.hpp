// One scene event as the application, the search and the phone companion see it.
#pragma once

#include <chrono>
#include <optional>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTStore/IndexedSceneEvent.hpp"
#include "ZTStore/NormalizedRect.hpp"
#include "ZTStore/SceneKind.hpp"

namespace zt {

struct CameraEvent {
    UUID id;
    UUID camera;
    SceneKind kind = SceneKind::person;
    std::chrono::system_clock::time_point started;
    std::optional<std::chrono::system_clock::time_point> finished;  // absent while open
    NormalizedRect crop;
    std::optional<Bytes> cover;  // HEIC

    bool operator==(const CameraEvent&) const = default;

    // None for a row whose id, camera or kind does not parse (the row's confidence is dropped).
    static std::optional<CameraEvent> fromRow(const IndexedSceneEvent& row);
};

}  // namespace zt
