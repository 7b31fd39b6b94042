/*
 * Connects the desktop windows model to the real screens, platform and window factories, and
 * relays its signals to the shell's port. A screen change runs from the screen source to the
 * model, whose screenListChanged then rebuilds the menu's list here. Requests to open walls travel
 * the other way: the menu's entries are turned back into the model's screens by key.
 */
#include "Zentaro/desktop/SystemDesktopWindows.hpp"

#include <QGuiApplication>
#include <QScreen>

#include "Zentaro/desktop/PictureInPicture.hpp"
#include "Zentaro/desktop/WallWindow.hpp"

namespace zt::app {

SystemDesktopWindows::SystemDesktopWindows(QQmlEngine* qml, asio::any_io_executor executor,
                                           std::shared_ptr<const Clock> clock, QObject* parent)
    : DesktopWindowsPort(parent) {
    // The model receives the addresses of screenSource_ and platform_, so both must exist before
    // it and outlive it.
    model_ = std::make_unique<DesktopWindows>(
        DesktopWindows::Environment{&screenSource_, &platform_, makeWallWindowFactory(qml),
                                    makePicturePanelFactory(qml), std::move(executor), std::move(clock)});
    connect(&screenSource_, &QtScreenSource::changed, model_.get(), &DesktopWindows::screensChanged);
    connect(model_.get(), &DesktopWindows::camerasChanged, this, &DesktopWindowsPort::camerasChanged);
    connect(model_.get(), &DesktopWindows::requestedCameraChanged, this,
            &DesktopWindowsPort::requestedCameraChanged);
    connect(model_.get(), &DesktopWindows::appearanceChanged, this, &DesktopWindowsPort::appearanceChanged);
    connect(model_.get(), &DesktopWindows::mainWindowChanged, this, &DesktopWindowsPort::mainWindowChanged);
    connect(model_.get(), &DesktopWindows::wallCoverageChanged, this,
            &DesktopWindowsPort::wallCoverageChanged);
    connect(model_.get(), &DesktopWindows::screenListChanged, this, [this] {
        // The list is rebuilt before the signal goes out, so a listener that calls screens()
        // already reads the new one.
        readScreens();
        Q_EMIT screensListChanged();
    });
    // The connection above covers later changes only; this fills the list for the first read.
    readScreens();
}

// The walls go before the screen source and platform they use.
SystemDesktopWindows::~SystemDesktopWindows() {
    model_.reset();
}

void SystemDesktopWindows::setCameras(std::vector<CameraSnapshot> cameras) {
    model_->setCameras(std::move(cameras));
}

// The menu names a screen by its model and connector, as the system lists it.
void SystemDesktopWindows::readScreens() {
    std::vector<DesktopScreen> out;
    for (const ScreenInfo& info : model_->screens()) {
        // openWall() finds screens by key, so one without a key could not be told apart and is
        // left out.
        if (info.key.empty()) continue;
        const QString key = QString::fromStdString(info.key);
        QString name = key;
        // A model "Panel" on "DP-1" reads "Panel (DP-1)". If the screen has gone or reports no
        // model, the key alone is the name.
        if (QScreen* s = QtScreenSource::screen(info.key); s && !s->model().isEmpty()) {
            name = s->model() + " (" + key + ")";
        }
        out.push_back({key, name, info.geometry});
    }
    screens_ = std::move(out);
}

void SystemDesktopWindows::openWall(EngineClient& engine, const std::vector<DesktopScreen>& screens) {
    std::vector<ScreenInfo> chosen;
    for (const DesktopScreen& wanted : screens) {
        // Position and size come from the model's current list, not from the caller's entry, which
        // may be out of date. A screen that has gone since the menu was filled matches nothing and
        // is skipped.
        for (const ScreenInfo& info : model_->screens()) {
            if (QString::fromStdString(info.key) == wanted.key) chosen.push_back(info);
        }
    }
    model_->openWall(&engine, chosen);
}

void SystemDesktopWindows::showPicture(EngineClient& engine, const CameraSnapshot& camera,
                                       std::function<void(const CameraSnapshot&)> openMain) {
    model_->showPicture(&engine, camera, std::move(openMain));
}

}  // namespace zt::app
