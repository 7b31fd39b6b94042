// The filters of one event search, and the cameras a search knows by name.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ZTFoundation/UUID.hpp"
#include "ZTSearch/SearchKind.hpp"

namespace zt {

using SearchTime = std::chrono::system_clock::time_point;

// A half-open interval [start, end).
struct DateInterval {
    SearchTime start;
    SearchTime end;

    bool operator==(const DateInterval&) const = default;
};

// One camera as the parsers know it; name is as the user gave it.
struct SearchCamera {
    UUID id;
    std::string name;
};

struct EventQuery {
    std::vector<SearchKind> kinds;  // empty: every kind
    std::vector<UUID> cameras;      // empty: every camera
    SearchTime start;               // inclusive bound of the event start
    SearchTime end;                 // exclusive bound
    std::string visual;             // English appearance text; empty: no ranking

    bool operator==(const EventQuery&) const = default;
};

}  // namespace zt
