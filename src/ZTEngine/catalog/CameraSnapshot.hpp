// How every view and protocol names a camera: its id and the name the user gave it.
#pragma once

#include <functional>
#include <string>

#include "ZTFoundation/UUID.hpp"

namespace zt {

// Never carries addresses or credentials.
struct CameraSnapshot {
    UUID id;           // the camera's identity for its whole life; its keyring item's account
    std::string name;  // its keyring item's label

    bool operator==(const CameraSnapshot&) const = default;
};

}  // namespace zt

template <>
struct std::hash<zt::CameraSnapshot> {
    std::size_t operator()(const zt::CameraSnapshot& s) const noexcept { return std::hash<zt::UUID>{}(s.id); }
};
