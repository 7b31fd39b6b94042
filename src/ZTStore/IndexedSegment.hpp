// One recorded segment file as the index holds it (the archive location is the caller's).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zt {

class Row;

struct IndexedSegment {
    std::string path;    // relative to the recordings root
    std::string camera;  // camera UUID text
    std::chrono::system_clock::time_point start;
    std::optional<std::chrono::system_clock::time_point> end;  // absent while the file is open
    std::int64_t bytes = 0;
    bool complete = false;
    bool eventProtected = false;

    bool operator==(const IndexedSegment&) const = default;

    static IndexedSegment decode(const Row& row);
};

}  // namespace zt
