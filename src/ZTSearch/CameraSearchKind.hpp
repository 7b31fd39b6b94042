// The kind filter the search view offers.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "ZTSearch/SearchKind.hpp"

namespace zt {

// Raw values are the case names.
enum class CameraSearchKind { person, vehicle, package, pet };

// The lookup by raw value walks this list, so a new kind must be added here as well as to the
// switches, and the size adjusted.
inline constexpr std::array<CameraSearchKind, 4> allCameraSearchKinds{
    CameraSearchKind::person, CameraSearchKind::vehicle, CameraSearchKind::package, CameraSearchKind::pet};

constexpr std::string_view rawValue(CameraSearchKind kind) {
    switch (kind) {
        case CameraSearchKind::person:
            return "person";
        case CameraSearchKind::vehicle:
            return "vehicle";
        case CameraSearchKind::package:
            return "package";
        case CameraSearchKind::pet:
            return "pet";
    }
    // Reached only by a value outside the named cases, such as one made by a cast.
    return "person";
}

// The comparison is exact: "pet" is found, "Pet" gives no value.
constexpr std::optional<CameraSearchKind> cameraSearchKindFromRawValue(std::string_view text) {
    for (auto kind : allCameraSearchKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

// The parser's kind with the same raw value; every filter has one.
constexpr SearchKind searchKind(CameraSearchKind kind) {
    // Mapping by name rather than by a cast keeps the result independent of the order in which
    // SearchKind declares its cases.
    switch (kind) {
        case CameraSearchKind::person:
            return SearchKind::person;
        case CameraSearchKind::vehicle:
            return SearchKind::vehicle;
        case CameraSearchKind::package:
            return SearchKind::package;
        case CameraSearchKind::pet:
            return SearchKind::pet;
    }
    return SearchKind::person;
}

}  // namespace zt

template <>
struct std::hash<zt::CameraSearchKind> {
    // The cases are numbered 0 to 3, so each has its own hash.
    std::size_t operator()(zt::CameraSearchKind kind) const noexcept {
        return static_cast<std::size_t>(kind);
    }
};
