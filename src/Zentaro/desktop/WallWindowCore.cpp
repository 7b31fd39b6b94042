/*
 * Holds what a wall's content displays and decides how keys and idle time change it. WallControls
 * stores the cameras, enlargement, layout and visibility and signals only real changes;
 * WallWindowCore owns it and drives the window through WallSurface. A key press goes through
 * routeWallKey() and closes the wall, selects a camera or is passed on. showControls() starts a
 * countdown that later hides the controls and, under conditions, the cursor.
 */
#include "Zentaro/desktop/WallWindowCore.hpp"

#include <algorithm>

#include <QVariantMap>

namespace zt {

void WallControls::setCameras(std::vector<CameraSnapshot> cameras) {
    // The comparison must precede the move, and the signal follows the store so that listeners
    // read the new list.
    const bool same = cameras == cameras_;
    cameras_ = std::move(cameras);
    if (!same) Q_EMIT camerasChanged();
}

void WallControls::setExpanded(std::optional<UUID> expanded) {
    const bool same = expanded == expanded_;
    expanded_ = expanded;
    if (!same) Q_EMIT expandedChanged();
}

void WallControls::setLayout(const QString& layout) {
    const bool same = layout == layout_;
    layout_ = layout;
    if (!same) Q_EMIT layoutChanged();
}

void WallControls::setFollowing(bool following) {
    if (following == following_) return;
    following_ = following;
    // Listeners to this signal still see the old enlargement and layout, which change just after
    // it. Switching in either direction clears the enlargement.
    Q_EMIT followingChanged();
    setExpanded(std::nullopt);
    setLayout(following ? spotlightLayout : autoLayout);
}

void WallControls::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    Q_EMIT shownChanged();
}

void WallControls::selectCamera(int index) {
    // A digit may exceed the number of cameras: key 9 gives index 8, which does nothing on a wall
    // of four.
    if (index < 0 || static_cast<std::size_t>(index) >= cameras_.size()) return;
    const UUID& id = cameras_[static_cast<std::size_t>(index)].id;
    // Selecting the camera that is already enlarged returns to the normal layout.
    setExpanded(expanded_ == id ? std::nullopt : std::optional<UUID>(id));
}

QVariantList WallControls::cameraList() const {
    QVariantList list;
    for (const auto& camera : cameras_) {
        list.append(QVariantMap{{"id", QString::fromStdString(camera.id.toString())},
                                {"name", QString::fromStdString(camera.name)}});
    }
    return list;
}

QString WallControls::expandedText() const {
    return expanded_ ? QString::fromStdString(expanded_->toString()) : QString();
}

void WallControls::setExpandedText(const QString& text) {
    setExpanded(UUID::parse(text.toStdString()));
}

WallKeyRouting routeWallKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // Escape is tested before the modifiers, so Ctrl+Escape closes the wall too.
    if (key == Qt::Key_Escape) return {WallKey::closeWall};
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {WallKey::passOn};
    // The whole text must read as a number: an optional sign, then digits only.
    QString digits = text;
    if (digits.startsWith('+') || digits.startsWith('-')) digits.remove(0, 1);
    // At most nine digits keeps the value below 1,000,000,000, which fits an int. "+3" becomes
    // index 2 and "007" index 6, while "-3" gets through here and fails the range check below.
    if (digits.isEmpty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= '0' && c <= '9'; })) {
        return {WallKey::passOn};
    }
    const int n = text.toInt();
    if (n < 1 || n > 9) return {WallKey::passOn};
    return {WallKey::select, n - 1};
}

WallWindowCore::WallWindowCore(asio::any_io_executor executor, std::shared_ptr<const Clock> clock)
    : controls_(std::make_unique<WallControls>()), executor_(std::move(executor)), clock_(std::move(clock)) {}

WallWindowCore::~WallWindowCore() {
    // The countdown uses this object, so it is cancelled first. The surface is shared and may
    // outlive the core, so it is told to drop its pointer.
    stopIdle();
    if (surface_) surface_->attached(nullptr);
}

void WallWindowCore::setSurface(std::shared_ptr<WallSurface> surface) {
    // The old surface is detached before the new one is attached; in the reverse order, passing
    // the same surface again would leave it detached.
    if (surface_) surface_->attached(nullptr);
    surface_ = std::move(surface);
    if (surface_) surface_->attached(this);
}

void WallWindowCore::setCameras(std::vector<CameraSnapshot> cameras) {
    controls_->setCameras(std::move(cameras));
    const auto& expanded = controls_->expanded();
    if (!expanded) return;
    const auto& list = controls_->cameras();
    // The enlargement follows the camera's id, so it survives reordering and is dropped only when
    // that camera leaves the list.
    if (std::none_of(list.begin(), list.end(), [&](const CameraSnapshot& c) { return c.id == *expanded; })) {
        controls_->setExpanded(std::nullopt);
    }
}

void WallWindowCore::showControls() {
    controls_->setShown(true);
    // Each call replaces the previous countdown, so the full idle delay runs again from the latest
    // one.
    stopIdle();
    // The countdown starts now, not when the task first runs.
    idle_ = Task::spawn(executor_,
                        [this, life = std::weak_ptr<int>(life_), clock = clock_,
                         deadline = clock_->now() + idleDelay]() -> asio::awaitable<void> {
                            co_await clock->sleepUntil(deadline);
                            // The weak pointer expires together with the core, so a wake-up after
                            // its end returns before touching any member. The clock is captured by
                            // value for the same reason.
                            if (life.expired()) co_return;
                            idle_ = Task();
                            controls_->setShown(false);
                            // The cursor is left alone when it is over another window or the
                            // application is inactive.
                            if (surface_ && surface_->pointerInside() && surface_->applicationActive()) {
                                surface_->setCursorHidden(true);
                            }
                        });
}

void WallWindowCore::stopIdle() {
    idle_.cancel();
    idle_ = Task();
}

void WallWindowCore::close() {
    // Stopping the countdown first keeps it from hiding the cursor again after it is restored
    // below.
    stopIdle();
    if (!surface_) return;
    if (surface_->pointerInside()) surface_->setCursorHidden(false);
    surface_->closeWindow();
}

bool WallWindowCore::keyPress(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                              bool autoRepeat) {
    const WallKeyRouting routing = routeWallKey(key, modifiers, text);
    switch (routing.action) {
        case WallKey::closeWall:
            // Leaving wall mode destroys this wall: run a copy and touch nothing after.
            if (closeWall) {
                auto action = closeWall;
                action();
            }
            return true;
        case WallKey::select:
            // A held digit repeats; only the press itself toggles the enlargement.
            if (!autoRepeat) controls_->selectCamera(routing.index);
            // Repeats still restart the countdown, so the controls stay up while a digit is held.
            showControls();
            return true;
        case WallKey::passOn:
            break;
    }
    return false;
}

}  // namespace zt
