/*
 * Works out which cameras get a cell, purely from the struct's fields and without changing them.
 * slots() numbers the result of visibleCameras(), which cuts the list at currentPage(), which in
 * turn is limited by pageCount().
 */
#include "Zentaro/live/CameraGridState.hpp"

#include <algorithm>

namespace zt::app {

int CameraGridState::pageCount() const {
    const auto perPage = tilesPerPage(layout);
    if (!perPage) return 1;
    const int n = static_cast<int>(cameras.size());
    // Rounds up: 10 cameras at 9 per page give 18 / 9 = 2. An empty list still counts as one page.
    return std::max(1, (n + *perPage - 1) / *perPage);
}

int CameraGridState::currentPage() const {
    // The stored page may lie past the end after cameras leave; pageCount() is at least 1, so the
    // range is valid.
    return std::clamp(page, 0, pageCount() - 1);
}

std::vector<CameraSnapshot> CameraGridState::visibleCameras() const {
    std::vector<CameraSnapshot> list;
    if (expanded) {
        for (const auto& camera : cameras)
            if (camera.id == *expanded) list.push_back(camera);
        return list;
    }
    list = cameras;
    if (layout == CameraLayout::spotlight && spotlight) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const CameraSnapshot& c) { return c.id == *spotlight; });
        // Brings the spotlight to the front and keeps the others in order: A, B, C, D with C
        // becomes C, A, B, D.
        if (it != list.end()) std::rotate(list.begin(), it, it + 1);
    }
    const auto perPage = tilesPerPage(layout);
    if (!perPage) return list;
    const std::size_t skip = static_cast<std::size_t>(currentPage()) * static_cast<std::size_t>(*perPage);
    if (skip >= list.size()) return {};
    const std::size_t take = std::min(list.size() - skip, static_cast<std::size_t>(*perPage));
    return {list.begin() + static_cast<std::ptrdiff_t>(skip),
            list.begin() + static_cast<std::ptrdiff_t>(skip + take)};
}

std::unordered_map<UUID, int> CameraGridState::slots() const {
    std::unordered_map<UUID, int> map;
    int index = 0;
    for (const auto& camera : visibleCameras()) map.emplace(camera.id, index++);
    return map;
}

int CameraGridState::addTileCount() const {
    if (wall || expanded || layout != CameraLayout::threeByThree) return 0;
    return std::max(0, 9 - static_cast<int>(visibleCameras().size()));
}

}  // namespace zt::app
