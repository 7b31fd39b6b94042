// A camera of the engine as the app runs it: its main stream recorded by the manager and
// its preview refreshed from that stream. On the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTEngine/live/ManagedCamera.hpp"

namespace zt::bench {

inline std::shared_ptr<ManagedCamera> startRecordedCamera(const std::string& url, const UUID& id,
                                                          const MainQueue& main, RecordingManager& manager,
                                                          std::shared_ptr<CameraPreviewCache> previews) {
    using namespace std::chrono_literals;
    auto camera = ManagedCamera::create(StoredCamera{url, std::nullopt, std::nullopt, std::nullopt},
                                        std::nullopt, 5s, {main, EnginePools::live().executor()});
    camera->refreshSnapshots = [previews = std::move(previews), id,
                                weak = std::weak_ptr(camera)]() -> asio::awaitable<void> {
        std::shared_ptr<PacketBus> bus;
        if (auto strong = weak.lock()) bus = strong->mainStream()->bus();
        if (bus) co_await previews->refresh(id, std::move(bus), nullptr);
    };
    manager.registerBus(id, camera->mainStream()->bus());
    camera->start();
    return camera;
}

}  // namespace zt::bench
