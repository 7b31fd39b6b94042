// The desktop windows model over the system's screens and real wall and panel
// windows, as the shell sees it: forwards the shell's port to DesktopWindows.
#pragma once

#include <memory>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "Zentaro/desktop/DesktopPlatform.hpp"
#include "Zentaro/desktop/DesktopWindows.hpp"
#include "Zentaro/desktop/DesktopWindowsPort.hpp"
#include "Zentaro/desktop/ScreenSource.hpp"

class QQmlEngine;

namespace zt::app {

// Most calls pass straight through to the model, which holds the cameras, the main window, the
// walls and the panel. Two things are answered here instead: the menu's screen list, kept as a
// copy in another form, and the activation policy, read from and written to the platform directly.
class SystemDesktopWindows final : public DesktopWindowsPort {
    Q_OBJECT

  public:
    // qml builds the walls and the panel; executor is the GUI thread's.
    SystemDesktopWindows(QQmlEngine* qml, asio::any_io_executor executor, std::shared_ptr<const Clock> clock,
                         QObject* parent = nullptr);
    ~SystemDesktopWindows() override;

    // The model lives from the constructor to the destructor, so the reference is good for exactly
    // as long as this object.
    DesktopWindows& windows() { return *model_; }
    DesktopPlatform& platform() { return platform_; }

    const std::vector<CameraSnapshot>& cameras() const override { return model_->cameras(); }
    void setCameras(std::vector<CameraSnapshot> cameras) override;
    std::optional<UUID> requestedCamera() const override { return model_->requestedCamera(); }
    void setRequestedCamera(std::optional<UUID> camera) override { model_->setRequestedCamera(camera); }
    Appearance appearance() const override { return model_->appearance(); }
    void setAppearance(Appearance appearance) override { model_->setAppearance(appearance); }
    // readScreens() replaces the whole vector, so references to its elements must not be kept
    // across a screen change.
    const std::vector<DesktopScreen>& screens() const override { return screens_; }
    // This does not touch screens_ itself; the list is rebuilt once the model emits
    // screenListChanged.
    void screensChanged() override { model_->screensChanged(); }
    QWindow* mainWindow() const override { return model_->mainWindow(); }
    void setMainWindow(QWindow* window) override { model_->setMainWindow(window); }
    void distributeCameras() override { model_->distributeCameras(); }
    void updateActivationPolicy() override { model_->updateActivationPolicy(); }
    bool isRegular() const override { return platform_.activationPolicy() == ActivationPolicy::regular; }
    // Sets the policy without consulting the model, unlike updateActivationPolicy().
    void makeRegular() override { platform_.setActivationPolicy(ActivationPolicy::regular); }
    void openWall(EngineClient& engine, const std::vector<DesktopScreen>& screens) override;
    void closeWalls() override { model_->closeWalls(); }
    bool wallsCoverEveryScreen() const override { return model_->wallsCoverEveryScreen(); }
    // Asks the model for its panel each time, so there is no separate flag to keep in step when
    // the panel closes.
    bool hasPicture() const override { return model_->picture() != nullptr; }
    void showPicture(EngineClient& engine, const CameraSnapshot& camera,
                     std::function<void(const CameraSnapshot&)> openMain) override;
    void closePicture() override { model_->dismissPicture(); }

  private:
    void readScreens();

    // Declaration order matters: members are destroyed in reverse, so the source and the platform
    // must stay above the model that points to them.
    QtScreenSource screenSource_;
    QtDesktopPlatform platform_;
    std::unique_ptr<DesktopWindows> model_;
    std::vector<DesktopScreen> screens_;
};

}  // namespace zt::app
