// The configured cameras: one keyring item per camera holding its name, its
// stream addresses and its sign-in. Nothing about a camera is kept elsewhere.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTEngine/catalog/StoredCamera.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

// An actor on its own queue in the blocking pool (the keyring calls block it).
// Every failure is thrown as DiagnosticProblemError(keychain): no Secret Service,
// a locked keyring, a D-Bus error, a missing or damaged item when reading one.
// No cache: every call asks the keyring afresh.
//
// Item form (Secret Service): schema "app.zentaro.camera" (xdg:schema), attributes
// server = service, protocol = "rtsp", account = the id's upper-case text; label =
// the camera's name; secret = the StoredCamera JSON ("text/plain"), in the default
// collection.
class CameraCatalog : public std::enable_shared_from_this<CameraCatalog> {
  public:
    using Attributes = std::map<std::string, std::string>;

    static constexpr std::string_view schemaName = "app.zentaro.camera";
    static constexpr std::string_view protocolName = "rtsp";
    // A camera's record is a few hundred bytes; larger secrets are damaged items.
    static constexpr std::size_t maxSecretBytes = 1024 * 1024;

    // Touches no keyring item. The default executor is the engine's blocking pool.
    static std::shared_ptr<CameraCatalog> create(std::string service);
    static std::shared_ptr<CameraCatalog> create(std::string service, asio::any_io_executor executor);

    const std::string& service() const { return service_; }
    const SerialQueue& queue() const { return queue_; }

    // The cameras in the order they were added (creation time, then id text).
    // Items with an account that is not a UUID or without a label are left out.
    asio::awaitable<std::vector<CameraSnapshot>> cameras();
    asio::awaitable<StoredCamera> storedCamera(UUID id);
    // Never replaces: an item for the id already present fails.
    asio::awaitable<void> add(CameraSnapshot snapshot, StoredCamera stored);
    // A missing item is not an error.
    asio::awaitable<void> remove(UUID id);

    // The attributes every camera item carries, and one camera's.
    Attributes baseQuery() const;
    Attributes query(const UUID& id) const;

    // The same operations, run on the calling thread (they block).
    std::vector<CameraSnapshot> camerasNow() const;
    StoredCamera storedCameraNow(const UUID& id) const;
    void addNow(const CameraSnapshot& snapshot, const StoredCamera& stored) const;
    void removeNow(const UUID& id) const;

    CameraCatalog(std::string service, asio::any_io_executor executor);  // use create()

  private:
    std::string service_;
    SerialQueue queue_;
};

}  // namespace zt
