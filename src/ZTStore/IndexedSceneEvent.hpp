// Scene events and pending embedding work as the index holds them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

class Row;

struct IndexedSceneEvent {
    std::string id;      // event UUID text
    std::string camera;  // camera UUID text
    std::string kind;    // SceneKind raw value
    std::chrono::system_clock::time_point started;
    std::optional<std::chrono::system_clock::time_point> finished;  // absent while open
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double confidence = 0;
    std::optional<Bytes> cover;  // encoded cover picture

    bool operator==(const IndexedSceneEvent&) const = default;

    static IndexedSceneEvent decode(const Row& row);
};

// A finished event whose cover still needs an embedding, with the object's box on that cover.
struct SearchIndexJob {
    std::string id;
    Bytes cover;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const SearchIndexJob&) const = default;

    static SearchIndexJob decode(const Row& row);
};

}  // namespace zt
