// One still picture per camera and stream, made from a bus's cached keyframe and
// kept as a small JPEG in memory and in the preview folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZTEngine/live/PacketBus.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTMedia/Picture.hpp"

struct SwsContext;

namespace zt {

class FrameDecoder;

// How a caller wants a preview: any stored picture (substream first, main as
// fallback), or a picture of the live substream only.
enum class CameraPreviewSource { startup, substream };

// A decoded menu-bar picture: 8-bit RGBA rows without padding.
struct MenuImage {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// An actor on its own queue (the blocking pool): decoding, encoding and file work
// run there, never on a camera queue or the main queue. It never subscribes to a
// bus; it decodes a keyframe at most once per key and interval. Every failure is
// silent and leaves the previous picture. Menu images are also read synchronously
// from any thread, under their own lock.
class CameraPreviewCache : public std::enable_shared_from_this<CameraPreviewCache> {
  public:
    enum class Source { main, sub };
    using Seconds = std::chrono::duration<double>;
    using Date = std::chrono::system_clock::time_point;

    static constexpr int maximumWidth = 320;
    // A damaged preview file may claim any size; menu images are small.
    static constexpr int maximumMenuImageSide = 4096;
    static constexpr Seconds subInterval{2.0};
    static constexpr Seconds mainInterval{30.0};

    static std::shared_ptr<CameraPreviewCache> create(std::filesystem::path directory, SerialQueue queue);
    CameraPreviewCache(const CameraPreviewCache&) = delete;
    CameraPreviewCache& operator=(const CameraPreviewCache&) = delete;

    // A new picture when the bus's cached keyframe arrived at least minimumInterval
    // after the one the key's picture was made from.
    asio::awaitable<void> sample(UUID camera, Source source, std::shared_ptr<PacketBus> bus,
                                 Seconds minimumInterval);
    // The periodic refresh: the substream every 2 s while it holds a keyframe, else
    // the main stream every 30 s.
    asio::awaitable<void> refresh(UUID camera, std::shared_ptr<PacketBus> mainBus,
                                  std::shared_ptr<PacketBus> subBus);
    asio::awaitable<std::optional<Bytes>> image(UUID camera, CameraPreviewSource source,
                                                std::shared_ptr<PacketBus> subBus);
    // Installs the stored substream picture as the menu image, once.
    asio::awaitable<void> loadMenuImage(UUID camera);
    // Forgets the camera for the rest of the process and deletes its files.
    asio::awaitable<void> remove(UUID camera);

    // Any thread.
    void setMenuImage(const UUID& camera, ByteView jpeg);
    std::unordered_map<UUID, std::shared_ptr<const MenuImage>> menuImages(
        const std::vector<UUID>& cameras) const;

    // Read on the cache's queue: the arrival of the keyframe behind a key's picture.
    std::optional<Date> sampledAt(const UUID& camera, Source source) const;
    const SerialQueue& queue() const { return queue_; }
    // "<UUID>-main.jpg" / "<UUID>-sub.jpg" in the folder.
    std::filesystem::path fileFor(const UUID& camera, Source source) const;

    // At most 320 pixels wide (never enlarged, aspect kept), full-range sRGB JPEG at the
    // encoder's default quality; none when encoding fails.
    static std::optional<Bytes> encodePreview(const Picture& picture);
    ~CameraPreviewCache();

  private:
    struct Key {
        UUID camera;
        Source source;
        auto operator<=>(const Key&) const = default;
    };

    CameraPreviewCache(std::filesystem::path directory, SerialQueue queue);
    static std::optional<Bytes> encodePreview(const Picture& picture, void* compressor, SwsContext** scaler);

    void sampleIsolated(const UUID& camera, Source source, const PacketBus& bus, Seconds minimumInterval);
    void refreshIsolated(const UUID& camera, const std::shared_ptr<PacketBus>& mainBus,
                         const std::shared_ptr<PacketBus>& subBus);
    std::optional<Bytes> imageIsolated(const UUID& camera, CameraPreviewSource source,
                                       const std::shared_ptr<PacketBus>& subBus);
    void loadMenuImageIsolated(const UUID& camera);
    void removeIsolated(const UUID& camera);
    std::optional<Bytes> stored(const Key& key);
    void write(const Key& key, const Bytes& jpeg) const;

    const std::filesystem::path directory_;
    const SerialQueue queue_;
    // Kept from sample to sample, used only on the queue: one JPEG encoder, one
    // scaler (remade only when the picture size changes) and one decoder.
    void* const compressor_;
    SwsContext* scaler_ = nullptr;
    std::unique_ptr<FrameDecoder> decoder_;
    std::map<Key, Bytes> images_;
    std::map<Key, Date> sampled_;
    std::set<UUID> removed_;

    mutable std::mutex menuMutex_;
    std::unordered_map<UUID, std::shared_ptr<const MenuImage>> menuImages_;
};

}  // namespace zt
