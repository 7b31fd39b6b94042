/*
 * Holds the main window's view state and turns the view's requests into calls on the engine and
 * the shared desktop object. The camera list is not stored here: it is read from desktop_ when
 * needed, changes go back through setCameras, and the desktop's change signals are passed on to
 * the view. appeared starts the first load and the thermal polling and picks up a camera requested
 * earlier. Loading, polling and removal run as coroutines on the main queue and reach the model
 * through a weak reference that the destructor clears. Since desktop_ is a QPointer, methods check
 * it and do little or nothing once the desktop has gone.
 */
#include "Zentaro/shell/MainWindowModel.hpp"

#include <QCoreApplication>
#include <algorithm>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt::app {
namespace {

// This is the order the view receives. The symbols in destinations() are matched by position, so a
// new entry needs its symbol at the same index.
constexpr Destination allDestinations[] = {Destination::live, Destination::events, Destination::zones,
                                           Destination::add, Destination::settings};

const ZTLog::Logger& log() {
    static const auto logger = ZTLog::logger("app");
    return logger;
}

QString text(const UUID& id) {
    return QString::fromStdString(id.toString());
}

}  // namespace

std::string_view rawValue(Destination d) {
    switch (d) {
        case Destination::live:
            return "live";
        case Destination::events:
            return "events";
        case Destination::zones:
            return "zones";
        case Destination::add:
            return "add";
        case Destination::settings:
            return "settings";
    }
    return "live";
}

// Searching through rawValue keeps both directions in agreement without a second table. The match
// is exact, so "Live" finds nothing.
std::optional<Destination> destinationFromRaw(std::string_view raw) {
    for (auto d : allDestinations) {
        if (rawValue(d) == raw) return d;
    }
    return std::nullopt;
}

QString destinationTitle(Destination d) {
    switch (d) {
        case Destination::live:
            return QCoreApplication::translate("MainWindow", "Live");
        case Destination::events:
            return QCoreApplication::translate("MainWindow", "Events");
        case Destination::zones:
            return QCoreApplication::translate("MainWindow", "Zones");
        case Destination::add:
            return QCoreApplication::translate("MainWindow", "Add Camera");
        case Destination::settings:
            return QCoreApplication::translate("MainWindow", "Settings");
    }
    return {};
}

MainWindowModel::MainWindowModel(MainQueue main, std::shared_ptr<const Clock> clock,
                                 std::shared_ptr<EngineClient> engine, DesktopWindowsPort& desktop,
                                 std::function<void()> openMainWindow, QObject* parent)
    : QObject(parent),
      main_(std::move(main)),
      clock_(std::move(clock)),
      engine_(std::move(engine)),
      desktop_(&desktop),
      openMainWindow_(std::move(openMainWindow)),
      self_(std::make_shared<MainWindowModel*>(this)) {
    // The grid and the wall menu both depend on whether there are cameras, so a new list announces
    // all three.
    connect(&desktop, &DesktopWindowsPort::camerasChanged, this, [this] {
        Q_EMIT camerasChanged();
        Q_EMIT gridChanged();
        Q_EMIT wallMenuChanged();
    });
    connect(&desktop, &DesktopWindowsPort::screensListChanged, this, &MainWindowModel::wallMenuChanged);
    connect(&desktop, &DesktopWindowsPort::wallCoverageChanged, this, &MainWindowModel::gridDisplayedChanged);
    connect(&desktop, &DesktopWindowsPort::requestedCameraChanged, this, [this] {
        // A request made before the window has appeared is left on the desktop, where appeared()
        // finds it.
        if (appeared_) showRequestedCamera();
    });
}

// The pointer is cleared before the cancels, so a coroutine that resumes late sees that the model
// has gone.
MainWindowModel::~MainWindowModel() {
    *self_ = nullptr;
    loadTask_.cancel();
    thermalTask_.cancel();
}

void MainWindowModel::appeared() {
    // A second call would start another load and another polling loop.
    if (appeared_) return;
    appeared_ = true;
    loadTask_ = startLoad();
    showRequestedCamera();
    std::weak_ptr<MainWindowModel*> weak = self_;
    auto clock = clock_;
    thermalTask_ = Task::spawn(main_, [weak, clock]() -> asio::awaitable<void> {
        for (;;) {
            {
                // The lock is confined to this block, so no strong reference is held during the
                // sleep, and each round checks again whether the model still exists.
                auto self = weak.lock();
                if (!self || !*self) co_return;
                (*self)->checkThermal();
            }
            co_await clock->sleepFor(thermalInterval);
        }
    });
}

// The load: on success the shared list takes the engine's list as it is; on
// failure it keeps what it had and the alert offers to try again.
Task MainWindowModel::startLoad() {
    std::weak_ptr<MainWindowModel*> weak = self_;
    auto engine = engine_;
    // The coroutine carries its own engine and a guarded desktop pointer, so it needs the model
    // only to report a failure.
    QPointer<DesktopWindowsPort> desktop = desktop_;
    return Task::spawn(main_, [weak, engine, desktop]() -> asio::awaitable<void> {
        std::vector<CameraSnapshot> cameras;
        bool failed = false;
        try {
            cameras = co_await engine->cameras();
        } catch (const boost::system::system_error& e) {
            // A cancelled load is not a failure: it is passed on, so no alert is raised for it.
            if (e.code() == asio::error::operation_aborted) throw;
            failed = true;
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) {
            log().error("Camera load failed");
            if (auto self = weak.lock(); self && *self) (*self)->setCatalogFailed(true);
            co_return;
        }
        // An empty but successful result is stored as well and replaces the earlier list.
        if (desktop) desktop->setCameras(std::move(cameras));
    });
}

void MainWindowModel::retryLoad() {
    // Resetting the flag first closes the alert and lets a second failure count as a change; with
    // the flag still true, setCatalogFailed would emit nothing.
    setCatalogFailed(false);
    // Not tied to the window: a closed window's retry still fills the shared list.
    loadTask_ = startLoad();
}

void MainWindowModel::dismissCatalogFailure() {
    setCatalogFailed(false);
}

void MainWindowModel::dismissRemovalFailure() {
    setRemovalFailed(false);
}

// Takes the request and clears it, so it is acted on once. If clearing it signals a change, the
// nested call finds no request and returns.
void MainWindowModel::showRequestedCamera() {
    if (!desktop_) return;
    auto requested = desktop_->requestedCamera();
    if (!requested) return;
    setExpanded(*requested);
    setDestination(Destination::live);
    desktop_->setRequestedCamera(std::nullopt);
}

QString MainWindowModel::destinationName() const {
    // No selection gives an empty name here, whereas title() and liveControlsVisible() treat it as
    // live.
    return destination_ ? QString::fromUtf8(rawValue(*destination_).data()) : QString();
}

// An unknown name clears the selection instead of being ignored, because the empty result is
// passed on as it is.
void MainWindowModel::selectDestination(const QString& raw) {
    setDestination(destinationFromRaw(raw.toStdString()));
}

void MainWindowModel::setDestination(std::optional<Destination> d) {
    // Two empty selections compare equal, so clearing twice emits nothing.
    if (d == destination_) return;
    destination_ = d;
    Q_EMIT destinationChanged();
    Q_EMIT gridChanged();
}

QString MainWindowModel::title() const {
    return destinationTitle(destination_.value_or(Destination::live));
}

QVariantList MainWindowModel::destinations() const {
    static const char* symbols[] = {"square.grid.2x2", "magnifyingglass", "pentagon", "plus.circle",
                                    "slider.horizontal.3"};
    QVariantList out;
    for (std::size_t i = 0; i < std::size(allDestinations); ++i) {
        out.push_back(QVariantMap{{"raw", QString::fromUtf8(rawValue(allDestinations[i]).data())},
                                  {"title", destinationTitle(allDestinations[i])},
                                  {"symbol", symbols[i]}});
    }
    return out;
}

QVariantList MainWindowModel::cameraList() const {
    QVariantList out;
    if (!desktop_) return out;
    for (const auto& c : desktop_->cameras()) {
        out.push_back(QVariantMap{{"id", text(c.id)}, {"name", QString::fromStdString(c.name)}});
    }
    return out;
}

// The three by three layout shows its grid even without cameras; the others need at least one.
bool MainWindowModel::showsGrid() const {
    return (desktop_ && !desktop_->cameras().empty()) || layout_ == CameraLayout::threeByThree;
}

// Unlike selectDestination, an unknown name leaves the current layout alone.
void MainWindowModel::selectLayout(const QString& raw) {
    if (auto l = cameraLayoutFromRawValue(raw.toStdString())) setLayout(*l);
}

void MainWindowModel::setLayout(CameraLayout layout) {
    if (layout == layout_) return;
    layout_ = layout;
    // A new layout collapses the expanded camera, and layout_ is already set when expandedChanged
    // goes out. The spelled-out type selects the UUID overload rather than the QString one.
    setExpanded(std::optional<UUID>());
    Q_EMIT layoutChanged();
    Q_EMIT gridChanged();
}

QString MainWindowModel::expandedName() const {
    return expanded_ ? text(*expanded_) : QString();
}

// An empty string collapses the expanded camera, and so does a text that does not parse as a UUID.
void MainWindowModel::setExpanded(const QString& id) {
    setExpanded(id.isEmpty() ? std::optional<UUID>() : UUID::parse(id.toStdString()));
}

// The other ways of expanding or collapsing a camera end here, so expandedChanged is emitted just
// for a real change.
void MainWindowModel::setExpanded(std::optional<UUID> id) {
    if (id == expanded_) return;
    expanded_ = id;
    Q_EMIT expandedChanged();
}

void MainWindowModel::setFollowsActivity(bool follows) {
    if (follows == follows_) return;
    follows_ = follows;
    Q_EMIT followsActivityChanged();
}

bool MainWindowModel::liveControlsVisible() const {
    return !destination_ || *destination_ == Destination::live;
}

// The position of an entry is the index openWall expects, so the two must be changed together.
QVariantList MainWindowModel::wallMenu() const {
    QVariantList out;
    if (!desktop_) return out;
    const auto& screens = desktop_->screens();
    for (const auto& s : screens) out.push_back(QVariantMap{{"title", s.name}});
    if (screens.size() >= 2)
        out.push_back(QVariantMap{{"title", QCoreApplication::translate("MainWindow", "All displays")}});
    return out;
}

bool MainWindowModel::wallMenuEnabled() const {
    return desktop_ && !desktop_->cameras().empty() && !desktop_->screens().empty();
}

// With two screens, 0 and 1 open one display each and 2 opens both. With a single screen there is
// no combined entry, so index 1 does nothing, like any other index out of range.
void MainWindowModel::openWall(int index) {
    if (!desktop_ || !wallMenuEnabled() || index < 0) return;
    // Taken by copy, so the list stays the same during the call even if the desktop's own list
    // changes.
    const auto screens = desktop_->screens();
    const auto n = static_cast<std::size_t>(index);
    if (n < screens.size()) {
        desktop_->openWall(*engine_, {screens[n]});
    } else if (n == screens.size() && screens.size() >= 2) {
        desktop_->openWall(*engine_, screens);
    }
}

// Returns a copy, or nothing if the desktop has gone, the id does not parse or the camera is not
// listed. openTimeline, pictureInPicture and askRemoval then do nothing, which covers a view
// acting on a camera that has just been removed.
std::optional<CameraSnapshot> MainWindowModel::camera(const QString& id) const {
    if (!desktop_) return std::nullopt;
    auto uuid = UUID::parse(id.toStdString());
    if (!uuid) return std::nullopt;
    for (const auto& c : desktop_->cameras()) {
        if (c.id == *uuid) return c;
    }
    return std::nullopt;
}

QString MainWindowModel::removingName() const {
    return removing_ ? QString::fromStdString(removing_->name) : QString();
}

QString MainWindowModel::timelineCamera() const {
    return timeline_ ? QString::fromStdString(timeline_->camera.name) : QString();
}

// As the flag must change for the signal to go out, a dismissal with no alert showing is silent.
void MainWindowModel::setCatalogFailed(bool failed) {
    if (failed == catalogFailed_) return;
    catalogFailed_ = failed;
    Q_EMIT catalogFailedChanged();
}

void MainWindowModel::setRemovalFailed(bool failed) {
    if (failed == removalFailed_) return;
    removalFailed_ = failed;
    Q_EMIT removalFailedChanged();
}

void MainWindowModel::setReduceTransparency(bool reduce) {
    if (reduce == reduceTransparency_) return;
    reduceTransparency_ = reduce;
    Q_EMIT reduceTransparencyChanged();
}

void MainWindowModel::showLive(const QString& id) {
    if (auto uuid = UUID::parse(id.toStdString())) showLive(*uuid);
}

void MainWindowModel::showLive(const UUID& id) {
    // The camera is set before the destination, so a listener of destinationChanged already finds
    // the right one expanded.
    setExpanded(id);
    setDestination(Destination::live);
}

void MainWindowModel::openTimeline(const QString& id) {
    if (auto c = camera(id)) openTimeline(*c, std::nullopt);
}

// There is no check for an equal selection: opening the same camera again replaces the date and
// emits once more.
void MainWindowModel::openTimeline(const CameraSnapshot& camera,
                                   std::optional<std::chrono::system_clock::time_point> date) {
    timeline_ = TimelineSelection{camera, date};
    Q_EMIT timelineChanged();
}

void MainWindowModel::dismissTimeline() {
    if (!timeline_) return;
    timeline_.reset();
    Q_EMIT timelineChanged();
}

void MainWindowModel::pictureInPicture(const QString& id) {
    auto c = camera(id);
    if (!c || !desktop_) return;
    std::weak_ptr<MainWindowModel*> weak = self_;
    QPointer<DesktopWindowsPort> desktop = desktop_;
    // The callback is copied because the panel's handler must not touch this model, which may be
    // gone by then.
    auto openWindow = openMainWindow_;
    // The panel may outlive this window: its "Open in app" needs only the shared model.
    desktop_->showPicture(*engine_, *c, [desktop, openWindow](const CameraSnapshot& camera) {
        if (desktop) {
            // The request is stored before the window is opened, so a model whose window appears
            // afterwards finds it in appeared().
            desktop->setRequestedCamera(camera.id);
            if (!desktop->isRegular()) desktop->makeRegular();
        }
        if (openWindow) openWindow();
    });
}

// Takes the same steps as the panel's handler above, in the same order, but through this model's
// own members.
void MainWindowModel::openMain(const CameraSnapshot& camera) {
    if (desktop_) {
        desktop_->setRequestedCamera(camera.id);
        if (!desktop_->isRegular()) desktop_->makeRegular();
    }
    if (openMainWindow_) openMainWindow_();
}

void MainWindowModel::cameraAdded(const QString& id, const QString& name) {
    if (auto uuid = UUID::parse(id.toStdString())) cameraAdded(CameraSnapshot{*uuid, name.toStdString()});
}

// A snapshot already listed changes nothing; one with a listed id and a new name
// takes that entry's place, so the list never holds one id twice.
void MainWindowModel::cameraAdded(const CameraSnapshot& camera) {
    if (!desktop_) return;
    // Edits a copy and hands the whole list back, so the desktop sees one complete replacement.
    auto cameras = desktop_->cameras();
    auto same =
        std::find_if(cameras.begin(), cameras.end(), [&](const auto& c) { return c.id == camera.id; });
    if (same != cameras.end()) {
        if (same->name == camera.name) return;
        same->name = camera.name;
    } else {
        cameras.push_back(camera);
    }
    desktop_->setCameras(std::move(cameras));
}

// First half of a removal: the snapshot is only stored for the question to the user, and the
// engine is not called until confirmRemoval.
void MainWindowModel::askRemoval(const QString& id) {
    auto c = camera(id);
    if (!c) return;
    removing_ = c;
    Q_EMIT removingChanged();
}

void MainWindowModel::dismissRemoval() {
    if (!removing_) return;
    removing_.reset();
    Q_EMIT removingChanged();
}

void MainWindowModel::confirmRemoval() {
    // Copied before dismissRemoval resets removing_. With nothing to confirm, both steps below do
    // nothing.
    auto camera = removing_;
    dismissRemoval();
    if (camera) removeCamera(*camera);
}

// The camera leaves the shared list only after the engine has removed it; on failure the list and
// the expanded camera stay as they were.
void MainWindowModel::removeCamera(CameraSnapshot camera) {
    std::weak_ptr<MainWindowModel*> weak = self_;
    auto engine = engine_;
    QPointer<DesktopWindowsPort> desktop = desktop_;
    removalTask_ = Task::spawn(main_, [weak, engine, desktop, camera]() -> asio::awaitable<void> {
        bool failed = false;
        try {
            co_await engine->removeCamera(camera.id);
        } catch (const std::exception&) {
            failed = true;
        }
        auto self = weak.lock();
        // The model may have been destroyed during the wait. The shared list is still updated
        // then, and just the steps on the model are skipped.
        MainWindowModel* model = self ? *self : nullptr;
        if (failed) {
            log().error("Camera removal failed");
            if (model) model->setRemovalFailed(true);
            co_return;
        }
        // Collapsed before the list changes, so the view is not left with an expanded camera that
        // is no longer listed. An empty expanded_ never equals an id.
        if (model && model->expanded_ == camera.id) model->setExpanded(std::optional<UUID>());
        if (!desktop) co_return;
        // Read after the wait, not before it, so cameras added or renamed in the meantime are
        // kept.
        auto cameras = desktop->cameras();
        std::erase_if(cameras, [&](const auto& c) { return c.id == camera.id; });
        desktop->setCameras(std::move(cameras));
    });
}

// One hot camera is enough to set the flag, so the search stops at the first. No cameras, or no
// desktop, counts as not hot and clears an earlier warning.
void MainWindowModel::checkThermal() {
    bool hot = false;
    if (desktop_) {
        for (const auto& c : desktop_->cameras()) {
            if (engine_->status(c.id) == CameraAnalysisStatus::thermal) {
                hot = true;
                break;
            }
        }
    }
    // The polling loop calls this every round, but the view hears of it only when the state flips.
    if (hot == thermal_) return;
    thermal_ = hot;
    Q_EMIT thermalChanged();
}

}  // namespace zt::app
