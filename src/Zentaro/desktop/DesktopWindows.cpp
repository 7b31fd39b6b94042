/*
 * Holds the shared camera list and runs the wall windows and the picture panel. Each change of the
 * camera list or the set of walls ends in distributeCameras(), which deals the cameras over
 * wallOrder_ in turn. openWall() saves the platform's presentation options and hides dock and menu
 * bar; closing the walls, or losing the last one with its screen, puts the options back. walls_
 * and wallOrder_ must name the same keys, and callbacks given to windows go through weakAction(),
 * which depends on life_.
 */
#include "Zentaro/desktop/DesktopWindows.hpp"

#include <algorithm>
#include <unordered_set>

#include "Zentaro/desktop/PictureInPictureGeometry.hpp"

namespace zt {

namespace {

// The cameras as dealt: a second entry with an id already listed is left out, so no
// camera is ever shown twice.
std::vector<CameraSnapshot> uniqueCameras(const std::vector<CameraSnapshot>& cameras) {
    std::vector<CameraSnapshot> out;
    std::unordered_set<UUID> seen;
    for (const auto& camera : cameras) {
        // insert() reports false for an id already seen, so the first entry wins and the order
        // stays.
        if (seen.insert(camera.id).second) out.push_back(camera);
    }
    return out;
}

}  // namespace

DesktopWindows::DesktopWindows(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    if (env_.screens) screens_ = env_.screens->screens();
    if (!env_.clock) env_.clock = Clock::system();
}

DesktopWindows::~DesktopWindows() {
    // Goes first: a close action triggered by the windows closing below then finds the token
    // expired and does not re-enter the half-destroyed model.
    life_.reset();
    for (auto& [key, wall] : walls_) wall->close();
    walls_.clear();
    if (picture_) picture_->closeWindow();
}

std::function<void()> DesktopWindows::weakAction(void (DesktopWindows::*member)()) {
    // Only a weak_ptr is captured, since a shared one would keep the token alive and the expiry
    // test would never fire.
    return [life = std::weak_ptr<int>(life_), self = this, member] {
        if (life.expired()) return;
        (self->*member)();
    };
}

void DesktopWindows::setCameras(std::vector<CameraSnapshot> cameras) {
    // Compared before the move empties the argument. An equal list emits nothing but is still
    // dealt again.
    const bool same = cameras == cameras_;
    cameras_ = std::move(cameras);
    if (!same) Q_EMIT camerasChanged();
    distributeCameras();
}

void DesktopWindows::appendCamera(CameraSnapshot camera) {
    cameras_.push_back(std::move(camera));
    Q_EMIT camerasChanged();
    distributeCameras();
}

void DesktopWindows::removeCamera(const UUID& camera) {
    const auto before = cameras_.size();
    std::erase_if(cameras_, [&](const CameraSnapshot& c) { return c.id == camera; });
    if (cameras_.size() != before) Q_EMIT camerasChanged();
    distributeCameras();
}

void DesktopWindows::setRequestedCamera(std::optional<UUID> camera) {
    const bool same = camera == requestedCamera_;
    requestedCamera_ = camera;
    if (!same) Q_EMIT requestedCameraChanged();
}

void DesktopWindows::setAppearance(Appearance appearance) {
    const bool same = appearance == appearance_;
    appearance_ = appearance;
    if (!same) Q_EMIT appearanceChanged();
}

void DesktopWindows::setMainWindow(QWindow* window) {
    const bool same = window == mainWindow_.data();
    // mainWindow_ is a QPointer, so it turns null by itself when the window is destroyed.
    mainWindow_ = window;
    if (!same) Q_EMIT mainWindowChanged();
}

std::optional<std::string> DesktopWindows::displayID(const ScreenInfo& screen) {
    if (screen.key.empty() || screen.geometry.isEmpty()) return std::nullopt;
    return screen.key;
}

void DesktopWindows::updateCoverage() {
    // all_of is true for an empty screen list, hence the separate test for open walls. A screen
    // with an area but no key can have no wall, so it keeps coverage false.
    const bool covered =
        !walls_.empty() && std::all_of(screens_.begin(), screens_.end(), [&](const ScreenInfo& s) {
            if (s.geometry.isEmpty()) return true;  // shows nothing
            const auto d = displayID(s);
            return d && walls_.count(*d) != 0;
        });
    if (covered == covered_) return;
    covered_ = covered;
    Q_EMIT wallCoverageChanged();
}

WallWindowCore* DesktopWindows::wall(const std::string& key) const {
    auto it = walls_.find(key);
    return it == walls_.end() ? nullptr : it->second.get();
}

std::vector<CameraSnapshot> DesktopWindows::share(std::size_t index, std::size_t count) const {
    std::vector<CameraSnapshot> out;
    const auto cameras = uniqueCameras(cameras_);
    // Deals like cards: with 7 cameras and 3 walls, index 1 gets positions 1 and 4, and index 0
    // gets 0, 3 and 6. count must be above zero or the loop would not advance; both callers ensure
    // that.
    for (std::size_t p = index; p < cameras.size(); p += count) out.push_back(cameras[p]);
    return out;
}

void DesktopWindows::distributeCameras() {
    const std::size_t n = wallOrder_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (auto* w = wall(wallOrder_[i])) w->setCameras(share(i, n));
    }
}

void DesktopWindows::openWall(EngineClient* engine, const std::vector<ScreenInfo>& screens) {
    const auto cameras = uniqueCameras(cameras_);
    // Checked before closeWalls(), so a call that could open nothing leaves the present walls
    // standing.
    if (screens.empty() || cameras.empty()) return;
    // Also restores the saved options, so the value read into old below is the one from before
    // wall mode. It may switch the policy to accessory, which is why regular is set afterwards.
    closeWalls();
    auto& platform = *env_.platform;
    if (platform.activationPolicy() != ActivationPolicy::regular) {
        platform.setActivationPolicy(ActivationPolicy::regular);
    }
    platform.activate();
    const std::uint32_t old = platform.presentationOptions();

    // Never more walls than cameras: the screens beyond n get none.
    const std::size_t n = std::min(cameras.size(), screens.size());
    for (std::size_t t = 0; t < n; ++t) {
        const auto d = displayID(screens[t]);
        // A key met twice would put two windows under one entry; the later screen gets none.
        if (!d || walls_.count(*d) != 0) continue;
        auto core = std::make_unique<WallWindowCore>(env_.executor, env_.clock);
        // The surface gets a reference to the core's controls, so the core has to exist first;
        // without a surface the core is dropped and the screen gets no wall.
        auto surface = env_.makeWall(engine, core->controls(), screens[t], appearance_,
                                     weakAction(&DesktopWindows::closeWalls));
        if (!surface) continue;
        core->setSurface(std::move(surface));
        core->showControls();
        core->setCameras(share(t, n));
        core->closeWall = weakAction(&DesktopWindows::closeWalls);
        core->surface()->orderFront();
        walls_.emplace(*d, std::move(core));
        wallOrder_.push_back(*d);
    }
    if (const auto first = displayID(screens.front())) {
        if (auto* w = wall(*first)) w->surface()->makeKey();
    }
    if (!walls_.empty()) {
        // Skipped screens leave fewer walls than n, and the shares dealt in the loop would leave
        // out their cameras. This deals again by the real number of walls.
        distributeCameras();
        savedPresentation_ = old;
        using namespace PresentationOption;
        // Clears the four low option bits and sets the two hide bits, leaving higher bits alone:
        // old 0x15 becomes 0x10 | 0x0A = 0x1A.
        platform.setPresentationOptions((old & ~0xFu) | hideDock | hideMenuBar);
        Q_EMIT wallsChanged();
    }
    updateCoverage();
}

void DesktopWindows::closeWalls() {
    // The members are emptied before any wall closes, so a nested call finds no walls and closes
    // none twice.
    auto walls = std::move(walls_);
    walls_.clear();
    wallOrder_.clear();
    if (walls.empty()) {
        updateCoverage();
        restorePresentation();
        updateActivationPolicy();
        return;
    }
    for (auto& [key, wall] : walls) wall->close();
    walls.clear();
    Q_EMIT wallsChanged();
    updateCoverage();
    restorePresentation();
    if (mainWindow_ && env_.platform->isVisible(*mainWindow_)) env_.platform->makeKey(*mainWindow_);
    updateActivationPolicy();
}

void DesktopWindows::restorePresentation() {
    // Empty when wall mode changed no options, or when they are already back; a second call
    // therefore does nothing.
    if (!savedPresentation_) return;
    const std::uint32_t saved = *savedPresentation_;
    savedPresentation_.reset();
    env_.platform->setPresentationOptions(saved);
}

void DesktopWindows::screensChanged() {
    const auto previous = screens_;
    screens_ = env_.screens ? env_.screens->screens() : std::vector<ScreenInfo>{};
    if (screens_ != previous) Q_EMIT screenListChanged();

    // The keys are copied because the loop below extracts entries from walls_, which would
    // invalidate an iterator over it.
    std::vector<std::string> keys;
    for (const auto& [key, wall] : walls_) keys.push_back(key);
    bool dropped = false;
    for (const auto& key : keys) {
        auto found = std::find_if(screens_.begin(), screens_.end(),
                                  [&](const ScreenInfo& s) { return displayID(s) == key; });
        if (found != screens_.end()) {
            walls_.at(key)->surface()->setFrame(found->geometry);
            continue;
        }
        // The node keeps the wall alive until the end of this round, while map and order already
        // do without it when close() runs.
        auto node = walls_.extract(key);
        std::erase(wallOrder_, key);
        node.mapped()->close();
        dropped = true;
    }
    if (dropped) Q_EMIT wallsChanged();
    updateCoverage();
    if (!walls_.empty()) {
        // The cameras of a closed wall move to those still open: 6 cameras on 3 walls go from 2
        // each to 3 each on 2 walls.
        distributeCameras();
    } else {
        restorePresentation();
    }
}

void DesktopWindows::updateActivationPolicy() {
    // This method only ever switches to accessory; an open wall or a visible titled window that is
    // no panel keeps the policy as it is.
    if (!walls_.empty()) return;
    for (const auto& window : env_.platform->windows()) {
        if (window.visible && window.titled && !window.panel) return;
    }
    env_.platform->setActivationPolicy(ActivationPolicy::accessory);
}

std::shared_ptr<PictureSurface> DesktopWindows::makePicturePanel() {
    std::optional<QRect> reference;
    std::string key = mainWindow_ ? env_.platform->screenKey(*mainWindow_) : std::string();
    for (const auto& screen : screens_) {
        if (!key.empty() && screen.key == key) reference = screen.availableGeometry;
    }
    // Without a match for the main window's screen the first screen serves; with no screens at all
    // picturePanelRect() receives an empty optional.
    if (!reference && !screens_.empty()) reference = screens_.front().availableGeometry;
    auto panel = env_.makePanel(picturePanelRect(reference));
    if (panel) panel->dismissPicture = weakAction(&DesktopWindows::dismissPicture);
    return panel;
}

void DesktopWindows::showPicture(EngineClient* engine, const CameraSnapshot& camera,
                                 std::function<void(const CameraSnapshot&)> openMain) {
    // An open panel is used again and only its content changes, so pictureChanged is emitted just
    // for a new one.
    auto panel = picture_ ? picture_ : makePicturePanel();
    if (!panel) return;
    panel->setContent(engine, camera, appearance_, weakAction(&DesktopWindows::dismissPicture),
                      [openMain = std::move(openMain), camera] {
                          if (openMain) openMain(camera);
                      });
    const bool changed = panel != picture_;
    picture_ = panel;
    panel->orderFront();
    if (changed) Q_EMIT pictureChanged();
}

void DesktopWindows::dismissPicture() {
    // picture_ is cleared before the window closes, so a dismissal arriving during closeWindow()
    // finds nothing left to close.
    if (auto panel = std::exchange(picture_, nullptr)) {
        panel->closeWindow();
        Q_EMIT pictureChanged();
    }
    // Runs after the panel is gone, and even when there was none, since the last ordinary window
    // may have closed meanwhile.
    updateActivationPolicy();
}

}  // namespace zt
