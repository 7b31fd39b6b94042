// The state and actions of the main window: the sidebar destinations, the shared
// camera list (loaded from the engine when the window shows), the camera-level
// actions, the alerts, and the toolbar and strips around the detail column.
// View state lives as long as the window's content; nothing here is persisted.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "Zentaro/desktop/DesktopWindowsPort.hpp"
#include "Zentaro/live/CameraGrid.hpp"
#include "Zentaro/live/CameraLayout.hpp"

namespace zt {
class EngineClient;
}

namespace zt::app {

// The model holds a destination as an optional, so having no destination selected is a state that
// callers must handle. It starts at live.
enum class Destination { live, events, zones, add, settings };
std::optional<Destination> destinationFromRaw(std::string_view raw);
std::string_view rawValue(Destination d);
QString destinationTitle(Destination d);

// QML reads the state through the properties and changes it through the WRITE setters and the
// invokable actions. A binding is read again only when its NOTIFY signal fires, so a change to a
// field without the signal leaves the window showing the old value. Some signals serve several
// properties: destinationChanged also refreshes title and liveControlsVisible, and layoutChanged
// also refreshes followToggleVisible.
class MainWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(QString destination READ destinationName WRITE selectDestination NOTIFY destinationChanged)
    Q_PROPERTY(QString title READ title NOTIFY destinationChanged)
    Q_PROPERTY(QVariantList destinations READ destinations CONSTANT)
    Q_PROPERTY(QVariantList cameras READ cameraList NOTIFY camerasChanged)
    Q_PROPERTY(bool showsGrid READ showsGrid NOTIFY gridChanged)
    // False while walls cover every screen: nobody sees the window's grid then.
    Q_PROPERTY(bool gridDisplayed READ gridDisplayed NOTIFY gridDisplayedChanged)
    Q_PROPERTY(QString layout READ layoutName WRITE selectLayout NOTIFY layoutChanged)
    Q_PROPERTY(zt::app::CameraLayoutChoices* layouts READ layouts CONSTANT)
    Q_PROPERTY(QString expanded READ expandedName NOTIFY expandedChanged)
    Q_PROPERTY(
        bool followsActivity READ followsActivity WRITE setFollowsActivity NOTIFY followsActivityChanged)
    Q_PROPERTY(bool liveControlsVisible READ liveControlsVisible NOTIFY destinationChanged)
    Q_PROPERTY(bool followToggleVisible READ followToggleVisible NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList wallMenu READ wallMenu NOTIFY wallMenuChanged)
    Q_PROPERTY(bool wallMenuEnabled READ wallMenuEnabled NOTIFY wallMenuChanged)
    Q_PROPERTY(QString removingName READ removingName NOTIFY removingChanged)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY removingChanged)
    Q_PROPERTY(bool catalogFailed READ catalogFailed NOTIFY catalogFailedChanged)
    Q_PROPERTY(bool removalFailed READ removalFailed NOTIFY removalFailedChanged)
    Q_PROPERTY(bool timelineOpen READ timelineOpen NOTIFY timelineChanged)
    Q_PROPERTY(QString timelineCamera READ timelineCamera NOTIFY timelineChanged)
    Q_PROPERTY(bool thermalVisible READ thermalVisible NOTIFY thermalChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY
                   reduceTransparencyChanged)

  public:
    static constexpr std::chrono::seconds thermalInterval{1};

    // Holds its own copy of the camera, so a later reload of the camera list does not alter an
    // open timeline. An empty date means that no moment was given.
    struct TimelineSelection {
        CameraSnapshot camera;
        std::optional<std::chrono::system_clock::time_point> date;
    };

    // openMainWindow brings the main window forward (the router's "main").
    MainWindowModel(MainQueue main, std::shared_ptr<const Clock> clock, std::shared_ptr<EngineClient> engine,
                    DesktopWindowsPort& desktop, std::function<void()> openMainWindow = {},
                    QObject* parent = nullptr);
    ~MainWindowModel() override;

    // The window's content was shown: load the cameras, look at a requested
    // camera, start the thermal check. Only the first call does anything.
    Q_INVOKABLE void appeared();

    std::optional<Destination> destination() const { return destination_; }
    QString destinationName() const;
    void selectDestination(const QString& raw);
    void setDestination(std::optional<Destination> d);
    QString title() const;
    QVariantList destinations() const;
    QVariantList cameraList() const;
    bool showsGrid() const;
    // With walls over every screen this is false. Once the desktop port has been destroyed,
    // desktop_ reads as null and the answer is true, so the grid counts as displayed when nothing
    // can report walls.
    bool gridDisplayed() const { return !desktop_ || !desktop_->wallsCoverEveryScreen(); }
    CameraLayout layout() const { return layout_; }
    // Only the data pointer reaches fromUtf8, which then reads up to a terminating zero. The
    // layout's raw value must therefore be a whole zero-terminated literal and never a slice of a
    // longer string.
    QString layoutName() const { return QString::fromUtf8(rawValue(layout_).data()); }
    void selectLayout(const QString& raw);
    void setLayout(CameraLayout layout);
    // Points at a member, so it is valid only as long as the model lives and a caller must not
    // delete it.
    CameraLayoutChoices* layouts() { return &layouts_; }
    std::optional<UUID> expanded() const { return expanded_; }
    QString expandedName() const;
    Q_INVOKABLE void setExpanded(const QString& id);
    bool followsActivity() const { return follows_; }
    void setFollowsActivity(bool follows);
    bool liveControlsVisible() const;
    // Worked out from the layout alone, which is why the property can share layoutChanged. A
    // further condition here would need its own notification.
    bool followToggleVisible() const { return layout_ == CameraLayout::spotlight; }
    QVariantList wallMenu() const;
    bool wallMenuEnabled() const;
    // This is a reference to the member, not a copy. Code that goes on to clear or replace the
    // pending removal must copy the camera first.
    const std::optional<CameraSnapshot>& removing() const { return removing_; }
    QString removingName() const;
    // The question is open exactly while removing_ holds a camera. With no separate flag there is
    // nothing to keep in step, and one removingChanged covers both this and the name.
    bool confirmingRemoval() const { return removing_.has_value(); }
    bool catalogFailed() const { return catalogFailed_; }
    bool removalFailed() const { return removalFailed_; }
    const std::optional<TimelineSelection>& timeline() const { return timeline_; }
    // Derived from timeline_ in the same way, so the open state and the selected camera cannot
    // disagree.
    bool timelineOpen() const { return timeline_.has_value(); }
    QString timelineCamera() const;
    bool thermalVisible() const { return thermal_; }
    bool reduceTransparency() const { return reduceTransparency_; }
    void setReduceTransparency(bool reduce);

    // Window actions.
    Q_INVOKABLE void showLive(const QString& id);
    void showLive(const UUID& id);
    Q_INVOKABLE void openTimeline(const QString& id);
    // The form for C++ callers, which can pass a moment to open at. The invokable form takes only
    // a camera id, so QML has no way to give a date.
    void openTimeline(const CameraSnapshot& camera,
                      std::optional<std::chrono::system_clock::time_point> date);
    Q_INVOKABLE void dismissTimeline();
    Q_INVOKABLE void pictureInPicture(const QString& id);
    void openMain(const CameraSnapshot& camera);
    void cameraAdded(const CameraSnapshot& camera);
    Q_INVOKABLE void cameraAdded(const QString& id, const QString& name);
    Q_INVOKABLE void askRemoval(const QString& id);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void dismissRemoval();
    Q_INVOKABLE void goToAdd() { setDestination(Destination::add); }
    Q_INVOKABLE void retryLoad();
    Q_INVOKABLE void dismissCatalogFailure();
    Q_INVOKABLE void dismissRemovalFailure();
    // index into wallMenu().
    Q_INVOKABLE void openWall(int index);

    // The load and removal tasks (tests await them).
    const Task& loadTask() const { return loadTask_; }
    const Task& removalTask() const { return removalTask_; }
    // One thermal evaluation (the periodic check runs it every second).
    void checkThermal();

  Q_SIGNALS:
    void destinationChanged();
    void camerasChanged();
    void gridChanged();
    void gridDisplayedChanged();
    void layoutChanged();
    void expandedChanged();
    void followsActivityChanged();
    void wallMenuChanged();
    void removingChanged();
    void catalogFailedChanged();
    void removalFailedChanged();
    void timelineChanged();
    void thermalChanged();
    void reduceTransparencyChanged();

  private:
    // Returns a copy, which stays usable if the list is reloaded while the caller works with it.
    // Callers must check for an empty result before they use it.
    std::optional<CameraSnapshot> camera(const QString& id) const;
    // The public form takes text from QML and this one takes the typed id, where an empty optional
    // means that no camera is expanded.
    void setExpanded(std::optional<UUID> id);
    void setCatalogFailed(bool failed);
    void setRemovalFailed(bool failed);
    void showRequestedCamera();
    Task startLoad();
    // Takes the camera by value, so the removal keeps its own target even when removing_ is
    // cleared or set to another camera in the meantime.
    void removeCamera(CameraSnapshot camera);

    MainQueue main_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<EngineClient> engine_;
    // Not owned. The pointer turns null by itself when the port is destroyed, so each use has to
    // check it first, as gridDisplayed() does.
    QPointer<DesktopWindowsPort> desktop_;
    // Empty by default, and calling an empty std::function throws, so test it before the call.
    std::function<void()> openMainWindow_;
    std::optional<Destination> destination_ = Destination::live;
    bool follows_ = false;
    std::optional<UUID> expanded_;
    CameraLayout layout_ = CameraLayout::automatic;
    // The camera waiting for the user's answer; empty when nothing is being asked.
    std::optional<CameraSnapshot> removing_;
    bool catalogFailed_ = false;
    bool removalFailed_ = false;
    std::optional<TimelineSelection> timeline_;
    bool thermal_ = false;
    bool reduceTransparency_ = false;
    bool appeared_ = false;
    // Members are destroyed in reverse order of declaration, so the three tasks go before the
    // engine, the clock and the queue declared above them. Keep that order when adding fields.
    Task loadTask_;
    Task removalTask_;
    Task thermalTask_;
    // Whoever copies this shares one cell that holds a plain pointer to the model. Holding the
    // cell does not keep the model alive, but a change to the pointer inside it is seen by every
    // holder.
    std::shared_ptr<MainWindowModel*> self_;
    CameraLayoutChoices layouts_;
};

}  // namespace zt::app
