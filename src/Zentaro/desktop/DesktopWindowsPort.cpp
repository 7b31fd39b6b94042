/*
 * Keeps the desktop windows state in plain members and creates no window of its own. Setters store
 * the new value first and emit their signal afterwards, so a slot reads the new state. Wall
 * coverage is derived from screens_ and walls_, so changes to either list go through
 * updateCoverage(), which signals only when the answer flips.
 */
#include "Zentaro/desktop/DesktopWindowsPort.hpp"

#include <algorithm>

#include <QGuiApplication>

namespace zt::app {

// The current list and the system list start out equal, so screensChanged() does nothing until
// setSystemScreens() stores a different list.
DesktopWindowsHolder::DesktopWindowsHolder(std::vector<DesktopScreen> screens, QObject* parent)
    : DesktopWindowsPort(parent), screens_(screens), systemScreens_(std::move(screens)) {}

void DesktopWindowsHolder::setCameras(std::vector<CameraSnapshot> cameras) {
    // Compared before the move, because cameras is not usable for a comparison afterwards.
    const bool changed = cameras != cameras_;
    cameras_ = std::move(cameras);
    distributeCameras();
    if (changed) Q_EMIT camerasChanged();
}

void DesktopWindowsHolder::setRequestedCamera(std::optional<UUID> camera) {
    if (camera == requested_) return;
    requested_ = camera;
    Q_EMIT requestedCameraChanged();
}

void DesktopWindowsHolder::setAppearance(Appearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    Q_EMIT appearanceChanged();
}

void DesktopWindowsHolder::screensChanged() {
    if (systemScreens_ == screens_) return;
    screens_ = systemScreens_;
    Q_EMIT screensListChanged();
    updateCoverage();
}

void DesktopWindowsHolder::updateCoverage() {
    // The empty check is needed because all_of is true for an empty screen list. Screens match on
    // key, name and geometry, so one that moved or was resized no longer counts as covered by its
    // earlier wall.
    const bool covered =
        !walls_.empty() && std::all_of(screens_.begin(), screens_.end(), [&](const DesktopScreen& s) {
            return std::find(walls_.begin(), walls_.end(), s) != walls_.end();
        });
    if (covered == covered_) return;
    covered_ = covered;
    Q_EMIT wallCoverageChanged();
}

void DesktopWindowsHolder::setMainWindow(QWindow* window) {
    if (window == main_.data()) return;
    main_ = window;
    Q_EMIT mainWindowChanged();
}

void DesktopWindowsHolder::updateActivationPolicy() {
    if (!walls_.empty()) return;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        // Window types share bits in Qt (Tool contains the Dialog bits), so the masked type is
        // compared whole instead of testing single flags.
        const bool panel = (w->flags() & Qt::WindowType_Mask) == Qt::Tool ||
                           (w->flags() & Qt::WindowType_Mask) == Qt::Dialog ||
                           w->flags().testFlag(Qt::FramelessWindowHint);
        if (w->isVisible() && !panel) return;
    }
    regular_ = false;
}

void DesktopWindowsHolder::openWall(EngineClient&, const std::vector<DesktopScreen>& screens) {
    if (screens.empty() || cameras_.empty()) return;
    // One wall per camera at most: three screens and two cameras give walls on the first two
    // screens, which leaves the third uncovered.
    walls_.assign(screens.begin(), screens.begin() + std::min(screens.size(), cameras_.size()));
    regular_ = true;
    distributeCameras();
    updateCoverage();
}

void DesktopWindowsHolder::closeWalls() {
    // Cleared first, since updateActivationPolicy() returns at once while walls remain.
    walls_.clear();
    updateCoverage();
    updateActivationPolicy();
}

void DesktopWindowsHolder::showPicture(EngineClient&, const CameraSnapshot& camera,
                                       std::function<void(const CameraSnapshot&)> openMain) {
    picture_ = camera;
    openMain_ = std::move(openMain);
}

void DesktopWindowsHolder::closePicture() {
    picture_.reset();
    openMain_ = nullptr;
}

void DesktopWindowsHolder::openPictureInMain() {
    if (picture_ && openMain_) openMain_(*picture_);
}

}  // namespace zt::app
