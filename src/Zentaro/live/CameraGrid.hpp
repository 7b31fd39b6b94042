// The live grid's view model: the cameras as a list model whose rows keep their
// identity (so each camera's tile lives as long as the camera does), the page,
// the spotlight and "Follow activity", read by resources/qml/live/CameraGrid.qml.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QVariant>

#include "ZTEngine/live/ActivityFocus.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "Zentaro/live/CameraGridState.hpp"

namespace zt::app {

// Rows: the cameras in order, roles "cameraId", "name" and "slot" (the camera's place
// on the page shown, -1 off it). Changes move, insert and remove rows, never reset them;
// a changed place is a dataChanged of the slot role, so delegates bind to it.
class CameraListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { idRole = Qt::UserRole + 1, nameRole, slotRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setCameras(const std::vector<CameraSnapshot>& cameras);
    const std::vector<CameraSnapshot>& cameras() const { return cameras_; }
    void setSlots(std::unordered_map<UUID, int> slots);

  private:
    int slotOf(const UUID& camera) const;

    std::vector<CameraSnapshot> cameras_;
    std::unordered_map<UUID, int> slots_;
};

// The layout picker's rows, one per layout in the order of allCameraLayouts: roles "raw"
// (the raw value the grid, the walls and the preferences take), "label" (translated) and
// "iconSource" (its bundled icon; a delegate Button has an icon of its own). The one list of layouts every
// view reads.
class CameraLayoutChoices : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
  public:
    enum Role { rawRole = Qt::UserRole + 1, labelRole, iconRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// A list of cameras from QML: a JS array of {id, name} objects, or a list model
// with roles named "id" (or "cameraId") and "name". Rows without a UUID are skipped.
std::vector<CameraSnapshot> camerasFromVariant(const QVariant& value);

class CameraGridModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zt::ui::EngineHandle* engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(QVariant cameras READ cameras WRITE setCameras NOTIFY camerasChanged)
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    // The expanded camera's UUID, "" for the grid.
    Q_PROPERTY(QString expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(
        bool followsActivity READ followsActivity WRITE setFollowsActivity NOTIFY followsActivityChanged)
    Q_PROPERTY(bool wall READ wall WRITE setWall NOTIFY wallChanged)
    Q_PROPERTY(QAbstractItemModel* cameraModel READ cameraModel CONSTANT)
    Q_PROPERTY(QString spotlight READ spotlight NOTIFY stateChanged)
    Q_PROPERTY(int page READ page NOTIFY stateChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY stateChanged)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY stateChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY stateChanged)
    Q_PROPERTY(int addTileCount READ addTileCount NOTIFY stateChanged)
    Q_PROPERTY(QString containerMode READ containerMode NOTIFY stateChanged)
    Q_PROPERTY(bool showsPagingBar READ showsPagingBar NOTIFY stateChanged)
    Q_PROPERTY(QString pageText READ pageText NOTIFY stateChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY stateChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY stateChanged)

  public:
    explicit CameraGridModel(QObject* parent = nullptr);
    ~CameraGridModel() override;

    ui::EngineHandle* engine() const { return engine_; }
    void setEngine(ui::EngineHandle* engine);
    QVariant cameras() const { return camerasValue_; }
    void setCameras(const QVariant& cameras);
    void setCameraList(std::vector<CameraSnapshot> cameras);
    QString layout() const;
    void setLayout(const QString& layout);
    QString expanded() const;
    void setExpanded(const QString& expanded);
    bool followsActivity() const { return follows_; }
    void setFollowsActivity(bool follows);
    bool wall() const { return state_.wall; }
    void setWall(bool wall);

    QAbstractItemModel* cameraModel() { return &list_; }
    QString spotlight() const;
    int page() const { return state_.page; }
    int pageCount() const { return state_.pageCount(); }
    int currentPage() const { return state_.currentPage(); }
    int visibleCount() const { return static_cast<int>(state_.visibleCameras().size()); }
    int addTileCount() const { return state_.addTileCount(); }
    QString containerMode() const;
    bool showsPagingBar() const { return state_.showsPagingBar(); }
    QString pageText() const;
    bool canGoBack() const { return currentPage() > 0; }
    bool canGoForward() const { return currentPage() + 1 < pageCount(); }

    const CameraGridState& state() const { return state_; }
    const ActivityFocus& activity() const { return activity_; }
    bool isFollowing() const { return followTask_ && !followTask_.isDone(); }

    // The layout picker's entries in order: {rawValue, label, icon} (icon: the bundled
    // SVG named after the layout's symbol, "qrc:/icons/<symbol>.svg").
    // The cell of a camera on this page, -1 when it has none.
    Q_INVOKABLE int slotOf(const QString& camera) const;
    // Tile actions.
    Q_INVOKABLE void open(const QString& camera);
    Q_INVOKABLE void close();
    Q_INVOKABLE void focus(const QString& camera);
    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void nextPage();
    // The exit command (Escape): collapses an expanded camera outside wall mode.
    Q_INVOKABLE void exitCommand();

  Q_SIGNALS:
    void engineChanged();
    void camerasChanged();
    void layoutChanged();
    void expandedChanged();
    void followsActivityChanged();
    void wallChanged();
    void stateChanged();

  private:
    void setPage(int page);
    void setSpotlight(std::optional<UUID> camera);
    void restartFollowing();
    void stopFollowing();
    void noteActivity(const UUID& camera, const std::vector<CameraSnapshot>& cameras);
    void scheduleDeferredFocus();

    QPointer<ui::EngineHandle> engine_;
    QVariant camerasValue_;
    CameraListModel list_;
    CameraGridState state_;
    bool follows_ = false;
    ActivityFocus activity_;
    std::optional<bool> followKey_;
    Task followTask_;
    Task deferredFocus_;
    std::uint64_t followGeneration_ = 0;
    std::uint64_t deferredGeneration_ = 0;
};

}  // namespace zt::app
