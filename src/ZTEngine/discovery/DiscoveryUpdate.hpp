// One element of the add-camera view's discovery stream.
#pragma once

#include <optional>
#include <utility>

#include "ZTEngine/discovery/DiscoveredCamera.hpp"

namespace zt {

struct DiscoveryUpdate {
    enum class Kind { camera, localNetworkDenied };

    Kind kind = Kind::camera;
    std::optional<DiscoveredCamera> found;  // camera: the camera found

    static DiscoveryUpdate camera(DiscoveredCamera camera) { return {Kind::camera, std::move(camera)}; }
    static DiscoveryUpdate localNetworkDenied() { return {Kind::localNetworkDenied, std::nullopt}; }

    bool operator==(const DiscoveryUpdate&) const = default;
};

}  // namespace zt
