// The tray panel's model: up to six cameras as thumbnail buttons, refreshed from the
// engine every 2 seconds while the panel is open, "Open Zentaro" and "Quit Zentaro".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTFoundation/Task.hpp"
#include "Zentaro/desktop/DesktopPlatform.hpp"
#include "Zentaro/desktop/DesktopWindows.hpp"
#include "Zentaro/desktop/MenuPresentationTiming.hpp"

namespace zt {

// What the panel asks of the engine.
class CameraMenuEngine {
  public:
    using MenuImages = EngineClient::MenuImages;
    virtual ~CameraMenuEngine() = default;
    virtual MenuImages menuImages(const std::vector<UUID>& cameras) = 0;
    virtual asio::awaitable<void> refreshMenuImages(std::vector<UUID> cameras) = 0;
    virtual asio::awaitable<std::vector<CameraSnapshot>> cameras() = 0;
};

class EngineCameraMenuSource : public CameraMenuEngine {
  public:
    explicit EngineCameraMenuSource(EngineClient& engine) : engine_(engine) {}
    MenuImages menuImages(const std::vector<UUID>& cameras) override { return engine_.menuImages(cameras); }
    asio::awaitable<void> refreshMenuImages(std::vector<UUID> cameras) override {
        return engine_.refreshMenuImages(std::move(cameras));
    }
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override { return engine_.cameras(); }

  private:
    EngineClient& engine_;
};

// A menu image as a QImage over the same pixels (no copy); the image keeps them alive.
QImage menuQImage(const std::shared_ptr<const MenuImage>& image);

class CameraMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int cameraCount READ cameraCount NOTIFY camerasChanged)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY tilesChanged)
    Q_PROPERTY(QString presentation READ presentationText NOTIFY presentationChanged)
    Q_PROPERTY(int imageRevision READ imageRevision NOTIFY imagesChanged)

  public:
    static constexpr std::size_t visibleLimit = 6;
    static constexpr std::chrono::seconds refreshInterval{2};

    struct Actions {
        std::function<void()> openMainScene;  // opens or raises the window "main"
        std::function<void()> quit;           // the orderly quit
    };

    CameraMenu(DesktopWindows& desktop, CameraMenuEngine& engine, MenuPresentationTiming& timing,
               DesktopPlatform& platform, Actions actions, asio::any_io_executor executor,
               std::shared_ptr<const Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~CameraMenu() override;

    std::vector<CameraSnapshot> visibleCameras() const;
    int cameraCount() const { return static_cast<int>(desktop_.cameras().size()); }
    // Per visible camera: id, name and whether it has an image to show.
    QVariantList tiles() const;
    // The image a tile shows for the camera: the refreshed one, else the cached one;
    // null when there is none. An unchanged engine image gives the same QImage.
    QImage shownImage(const QString& camera) const;
    int imageRevision() const { return imageRevision_; }
    QString presentationText() const;

    // The panel's content appeared or went away: one presentation in between.
    void contentShown();
    void contentRemoved();

    void openMainWindow(std::optional<UUID> camera);
    Q_INVOKABLE void openCamera(const QString& camera);
    Q_INVOKABLE void openZentaro() { openMainWindow(std::nullopt); }
    Q_INVOKABLE void quitZentaro();
    // A thumbnail item reports each draw here, after the drawing pass.
    Q_INVOKABLE void thumbnailDrawn(const QString& camera, const QString& presentation);

    const std::optional<CameraMenuEngine::MenuImages>& refresh() const { return refresh_; }
    const std::optional<UUID>& presentation() const { return presentation_; }

  Q_SIGNALS:
    void camerasChanged();
    void tilesChanged();
    void imagesChanged();  // the pictures tiles show changed; the tiles did not
    void presentationChanged();

  private:
    std::vector<UUID> visibleIDs() const;
    asio::awaitable<void> refreshThumbnails(UUID presentation, bool openedWithImages);
    QImage imageFor(const std::shared_ptr<const MenuImage>& image) const;

    DesktopWindows& desktop_;
    CameraMenuEngine& engine_;
    MenuPresentationTiming& timing_;
    DesktopPlatform& platform_;
    Actions actions_;
    asio::any_io_executor executor_;
    std::shared_ptr<const Clock> clock_;
    std::optional<CameraMenuEngine::MenuImages> refresh_;
    std::optional<UUID> presentation_;
    Task refreshTask_;
    int imageRevision_ = 0;
    // One QImage per engine image object, so an unchanged picture is the same image.
    mutable std::map<const MenuImage*, std::pair<std::shared_ptr<const MenuImage>, QImage>> images_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace zt
