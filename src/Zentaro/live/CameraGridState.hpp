// The camera grid's paging and cell assignment, free of Qt: which cameras get a
// cell on the current page, in which order, and how many "Add Camera" tiles follow.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "Zentaro/live/CameraLayout.hpp"

namespace zt::app {

struct CameraGridState {
    std::vector<CameraSnapshot> cameras;
    CameraLayout layout = CameraLayout::automatic;
    std::optional<UUID> expanded;
    std::optional<UUID> spotlight;
    int page = 0;  // as requested; read through currentPage()
    bool wall = false;

    int pageCount() const;
    int currentPage() const;
    std::vector<CameraSnapshot> visibleCameras() const;
    std::unordered_map<UUID, int> slots() const;
    int addTileCount() const;
    // The arrangement the container uses: the layout, or auto while one camera is expanded.
    CameraLayout containerMode() const { return expanded ? CameraLayout::automatic : layout; }
    bool showsPagingBar() const { return !wall && !expanded && pageCount() > 1; }
};

}  // namespace zt::app
