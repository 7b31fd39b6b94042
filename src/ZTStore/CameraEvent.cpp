/*
 * Builds an event from an index row, parsing both identifiers and the kind first, so that a row is
 * either converted whole or refused.
 */
#include "ZTStore/CameraEvent.hpp"

namespace zt {

std::optional<CameraEvent> CameraEvent::fromRow(const IndexedSceneEvent& row) {
    const auto id = UUID::parse(row.id);
    const auto camera = UUID::parse(row.camera);
    const auto kind = sceneKindFromRawValue(row.kind);
    if (!id || !camera || !kind) return std::nullopt;
    return CameraEvent{*id,         *camera,      *kind,
                       row.started, row.finished, NormalizedRect{row.x, row.y, row.width, row.height},
                       row.cover};
}

}  // namespace zt
