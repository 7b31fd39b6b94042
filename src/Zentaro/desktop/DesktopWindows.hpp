// The one model of the desktop windows beside the main window: the shared camera
// list, the camera the main window is asked to show, the appearance, the screens,
// wall mode (one wall per screen) and the picture-in-picture panel, and the rule
// that switches between a regular and a tray-only application.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/UUID.hpp"
#include "Zentaro/desktop/DesktopPlatform.hpp"
#include "Zentaro/desktop/ScreenSource.hpp"
#include "Zentaro/desktop/WallWindowCore.hpp"
#include "Zentaro/shell/Appearance.hpp"

namespace zt {

class EngineClient;

// The platform window of the picture-in-picture panel.
class PictureSurface {
  public:
    virtual ~PictureSurface() = default;
    // Replaces the content (and with it the earlier camera's video); keeps position and size.
    virtual void setContent(EngineClient* engine, const CameraSnapshot& camera, Appearance appearance,
                            std::function<void()> close, std::function<void()> openMain) = 0;
    virtual void orderFront() = 0;
    virtual void closeWindow() = 0;
    // Escape and the close command end here; the panel never closes by itself.
    std::function<void()> dismissPicture;
};

// Lives on the GUI thread for the whole process; everything here is synchronous.
// Walls and the panel are owned here alone; the actions they are given hold the
// model weakly, so one that runs after the model is gone does nothing.
class DesktopWindows : public QObject {
    Q_OBJECT

  public:
    // Makes the platform window of a wall covering `screen`, its content built for `appearance`.
    using WallFactory = std::function<std::shared_ptr<WallSurface>(
        EngineClient* engine, WallControls& controls, const ScreenInfo& screen, Appearance appearance,
        std::function<void()> close)>;
    // Makes a panel window with the given content rectangle.
    using PanelFactory = std::function<std::shared_ptr<PictureSurface>(const QRect& contentRect)>;

    struct Environment {
        ScreenSource* screens = nullptr;
        DesktopPlatform* platform = nullptr;
        WallFactory makeWall;
        PanelFactory makePanel;
        asio::any_io_executor executor;  // the GUI thread's
        std::shared_ptr<const Clock> clock;
    };

    explicit DesktopWindows(Environment environment, QObject* parent = nullptr);
    ~DesktopWindows() override;

    const std::vector<CameraSnapshot>& cameras() const { return cameras_; }
    // Every write deals the cameras again over the open walls.
    void setCameras(std::vector<CameraSnapshot> cameras);
    void appendCamera(CameraSnapshot camera);
    void removeCamera(const UUID& camera);

    const std::optional<UUID>& requestedCamera() const { return requestedCamera_; }
    void setRequestedCamera(std::optional<UUID> camera);

    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance appearance);

    const std::vector<ScreenInfo>& screens() const { return screens_; }

    QWindow* mainWindow() const { return mainWindow_.data(); }
    void setMainWindow(QWindow* window);

    // Wall mode on the given screens (all of screens() or one the user picked).
    void openWall(EngineClient* engine, const std::vector<ScreenInfo>& screens);
    void closeWalls();
    // Re-reads the screens; a wall whose screen went away closes.
    void screensChanged();
    void distributeCameras();
    void restorePresentation();
    void updateActivationPolicy();
    // The display number of a screen: its key, none when it has none or covers nothing.
    static std::optional<std::string> displayID(const ScreenInfo& screen);
    // Walls are open and every screen that shows anything has one, so no other window
    // of ours can be seen.
    bool wallsCoverEveryScreen() const { return covered_; }

    void showPicture(EngineClient* engine, const CameraSnapshot& camera,
                     std::function<void(const CameraSnapshot&)> openMain);
    std::shared_ptr<PictureSurface> makePicturePanel();
    void dismissPicture();

    // Read access for the shell and tests.
    const std::vector<std::string>& wallOrder() const { return wallOrder_; }
    WallWindowCore* wall(const std::string& key) const;
    PictureSurface* picture() const { return picture_.get(); }
    const std::optional<std::uint32_t>& savedPresentation() const { return savedPresentation_; }

  Q_SIGNALS:
    void camerasChanged();
    void requestedCameraChanged();
    void appearanceChanged();
    void screenListChanged();
    void mainWindowChanged();
    void wallsChanged();
    void wallCoverageChanged();
    void pictureChanged();

  private:
    std::function<void()> weakAction(void (DesktopWindows::*member)());
    std::vector<CameraSnapshot> share(std::size_t index, std::size_t count) const;
    void dropWall(WallWindowCore& wall);
    void updateCoverage();

    Environment env_;
    std::vector<CameraSnapshot> cameras_;
    std::optional<UUID> requestedCamera_;
    Appearance appearance_ = Appearance::automatic;
    std::vector<ScreenInfo> screens_;
    std::map<std::string, std::unique_ptr<WallWindowCore>> walls_;
    std::vector<std::string> wallOrder_;
    std::shared_ptr<PictureSurface> picture_;
    std::optional<std::uint32_t> savedPresentation_;
    QPointer<QWindow> mainWindow_;
    bool covered_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace zt
