// What the shell (application object, delegate, main window) uses of the desktop
// windows model. DesktopWindows implements it for real; DesktopWindowsHolder is a
// plain holder of the state with no windows behind it.
//
// Everything runs on the GUI thread. Setters store an equal value without telling
// observers (lists compare element by element on id and name); every write of
// cameras, equal or not, is followed by distributeCameras().
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>
#include <functional>
#include <optional>
#include <vector>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTFoundation/UUID.hpp"
#include "Zentaro/shell/Appearance.hpp"

namespace zt {
class EngineClient;
}

namespace zt::app {

// One screen as the wall menu offers it. key is the screen's stable identity
// (the connector name); a screen without one never gets a wall.
struct DesktopScreen {
    QString key;
    QString name;  // shown in the Wall Mode menu
    QRect geometry;

    bool operator==(const DesktopScreen&) const = default;
};

class DesktopWindowsPort : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~DesktopWindowsPort() override = default;

    virtual const std::vector<CameraSnapshot>& cameras() const = 0;
    // Replaces the list; distributeCameras() follows.
    virtual void setCameras(std::vector<CameraSnapshot> cameras) = 0;

    virtual std::optional<UUID> requestedCamera() const = 0;
    virtual void setRequestedCamera(std::optional<UUID> camera) = 0;

    virtual Appearance appearance() const = 0;
    virtual void setAppearance(Appearance appearance) = 0;

    virtual const std::vector<DesktopScreen>& screens() const = 0;
    // Re-reads the system's screens (and follows open walls onto them).
    virtual void screensChanged() = 0;

    // The main window as the delegate last reported it; none once it is destroyed.
    virtual QWindow* mainWindow() const = 0;
    virtual void setMainWindow(QWindow* window) = 0;

    // Deals the cameras over the open walls.
    virtual void distributeCameras() = 0;
    // The pure decision: accessory when no wall and no visible titled window other
    // than a panel remain. It has no effect on Linux beyond isRegular().
    virtual void updateActivationPolicy() = 0;
    virtual bool isRegular() const = 0;
    virtual void makeRegular() = 0;

    virtual void openWall(EngineClient& engine, const std::vector<DesktopScreen>& screens) = 0;
    virtual void closeWalls() = 0;
    // Walls are open on every screen, so the main window cannot be seen.
    virtual bool wallsCoverEveryScreen() const = 0;
    virtual bool hasPicture() const = 0;
    // openMain is the panel's "Open in app": it brings the camera up in the main window.
    virtual void showPicture(EngineClient& engine, const CameraSnapshot& camera,
                             std::function<void(const CameraSnapshot&)> openMain) = 0;
    // Closes the picture panel, if any, and forgets it.
    virtual void closePicture() = 0;

  Q_SIGNALS:
    void camerasChanged();
    void requestedCameraChanged();
    void appearanceChanged();
    void screensListChanged();
    void mainWindowChanged();
    void wallCoverageChanged();
};

// The state alone: what the shell needs while no real desktop windows exist
// (tests, and builds without walls). Wall and picture calls only record themselves.
class DesktopWindowsHolder final : public DesktopWindowsPort {
    Q_OBJECT

  public:
    explicit DesktopWindowsHolder(std::vector<DesktopScreen> screens = {}, QObject* parent = nullptr);

    const std::vector<CameraSnapshot>& cameras() const override { return cameras_; }
    void setCameras(std::vector<CameraSnapshot> cameras) override;
    std::optional<UUID> requestedCamera() const override { return requested_; }
    void setRequestedCamera(std::optional<UUID> camera) override;
    Appearance appearance() const override { return appearance_; }
    void setAppearance(Appearance appearance) override;
    const std::vector<DesktopScreen>& screens() const override { return screens_; }
    void screensChanged() override;
    QWindow* mainWindow() const override { return main_.data(); }
    void setMainWindow(QWindow* window) override;
    void distributeCameras() override { ++distributions_; }
    void updateActivationPolicy() override;
    bool isRegular() const override { return regular_; }
    void makeRegular() override { regular_ = true; }
    void openWall(EngineClient& engine, const std::vector<DesktopScreen>& screens) override;
    void closeWalls() override;
    bool wallsCoverEveryScreen() const override { return covered_; }
    bool hasPicture() const override { return picture_.has_value(); }
    void showPicture(EngineClient& engine, const CameraSnapshot& camera,
                     std::function<void(const CameraSnapshot&)> openMain) override;
    void closePicture() override;

    // For tests and the holder's own users.
    void setSystemScreens(std::vector<DesktopScreen> screens) { systemScreens_ = std::move(screens); }
    int distributions() const { return distributions_; }
    const std::vector<DesktopScreen>& wallScreens() const { return walls_; }
    const std::optional<CameraSnapshot>& picture() const { return picture_; }
    // Runs the picture panel's "Open in app".
    void openPictureInMain();

  private:
    std::vector<CameraSnapshot> cameras_;
    std::optional<UUID> requested_;
    Appearance appearance_ = Appearance::automatic;
    std::vector<DesktopScreen> screens_;
    std::vector<DesktopScreen> systemScreens_;
    QPointer<QWindow> main_;
    std::vector<DesktopScreen> walls_;
    std::optional<CameraSnapshot> picture_;
    std::function<void(const CameraSnapshot&)> openMain_;
    int distributions_ = 0;
    bool regular_ = true;
    bool covered_ = false;
    void updateCoverage();
};

}  // namespace zt::app
