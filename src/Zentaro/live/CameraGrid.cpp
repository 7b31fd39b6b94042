/*
 * Turns the cameras, layout, page and spotlight held in state_ into list rows and change signals
 * for QML. The setters that write state_ skip equal values and then emit stateChanged, which a
 * connection made in the constructor answers by recomputing the rows' slots. restartFollowing runs
 * a coroutine that reads the engine's activity stream and hands each camera to noteActivity, which
 * updates the spotlight and may schedule a second coroutine for a delayed change. Both coroutines
 * carry a generation number and stop once the counter has moved on, so a task that resumes despite
 * its cancellation changes nothing.
 */
#include "Zentaro/live/CameraGrid.hpp"

#include <algorithm>

#include <QCoreApplication>

#include "Zentaro/live/CameraTile.hpp"
#include "Zentaro/live/TileLayoutItem.hpp"

namespace zt::app {

namespace {

QString text(const UUID& id) {
    return QString::fromStdString(id.toString());
}

// Empty text means "no camera" and never reaches the parser; setExpanded relies on this to
// collapse the enlarged camera.
std::optional<UUID> uuidOf(const QString& s) {
    if (s.isEmpty()) return std::nullopt;
    return UUID::parse(s.toStdString());
}

}  // namespace

int CameraListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cameras_.size());
}

QVariant CameraListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& camera = cameras_[static_cast<std::size_t>(index.row())];
    if (role == idRole) return text(camera.id);
    if (role == nameRole || role == Qt::DisplayRole) return QString::fromStdString(camera.name);
    if (role == slotRole) return slotOf(camera.id);
    return {};
}

int CameraListModel::slotOf(const UUID& camera) const {
    auto it = slots_.find(camera);
    return it == slots_.end() ? -1 : it->second;
}

// Compares old and new slots row by row, so only moved cameras are announced. Going from the first
// to the second page at four tiles per page, row 0 changes from 0 to -1 and row 4 from -1 to 0.
void CameraListModel::setSlots(std::unordered_map<UUID, int> slots) {
    std::vector<int> changed;
    for (int row = 0; row < rowCount(); ++row) {
        const UUID& id = cameras_[static_cast<std::size_t>(row)].id;
        auto it = slots.find(id);
        if (slotOf(id) != (it == slots.end() ? -1 : it->second)) changed.push_back(row);
    }
    // The new map must be in place before the signals go out, because delegates read the slot back
    // through data() while dataChanged is being delivered.
    slots_ = std::move(slots);
    for (int row : changed) Q_EMIT dataChanged(index(row), index(row), {slotRole});
}

QHash<int, QByteArray> CameraListModel::roleNames() const {
    return {{idRole, "cameraId"}, {nameRole, "name"}, {slotRole, "slot"}};
}

// Needs unique ids in next. After each pass of the second loop, rows 0 to row match next. With
// rows A, B, C and next C, A, D: B is removed, C moves from 1 to 0, A already fits, and D is
// inserted at 2.
void CameraListModel::setCameras(const std::vector<CameraSnapshot>& next) {
    // Drop the cameras that left, then move or insert row by row: a camera that
    // stays keeps its row object (and with it its tile).
    for (int row = rowCount() - 1; row >= 0; --row) {
        const UUID id = cameras_[static_cast<std::size_t>(row)].id;
        if (std::none_of(next.begin(), next.end(), [&](const CameraSnapshot& c) { return c.id == id; })) {
            beginRemoveRows({}, row, row);
            cameras_.erase(cameras_.begin() + row);
            endRemoveRows();
        }
    }
    for (int row = 0; row < static_cast<int>(next.size()); ++row) {
        const CameraSnapshot& want = next[static_cast<std::size_t>(row)];
        if (row < rowCount() && cameras_[static_cast<std::size_t>(row)].id == want.id) {
            if (cameras_[static_cast<std::size_t>(row)].name != want.name) {
                cameras_[static_cast<std::size_t>(row)].name = want.name;
                Q_EMIT dataChanged(index(row), index(row), {nameRole, Qt::DisplayRole});
            }
            continue;
        }
        // Rows before this one are already settled, so the search starts here.
        auto it = std::find_if(cameras_.begin() + row, cameras_.end(),
                               [&](const CameraSnapshot& c) { return c.id == want.id; });
        if (it != cameras_.end()) {
            const int from = static_cast<int>(it - cameras_.begin());
            // A move here always goes upwards: the row itself did not match, so from is greater
            // than row. That makes row a valid destination for beginMoveRows, which counts it as
            // before the move.
            beginMoveRows({}, from, from, {}, row);
            // Copied first, since erase invalidates the iterator and the element behind it.
            CameraSnapshot moved = *it;
            cameras_.erase(it);
            cameras_.insert(cameras_.begin() + row, moved);
            endMoveRows();
            if (moved.name != want.name) {
                cameras_[static_cast<std::size_t>(row)].name = want.name;
                Q_EMIT dataChanged(index(row), index(row), {nameRole, Qt::DisplayRole});
            }
        } else {
            beginInsertRows({}, row, row);
            cameras_.insert(cameras_.begin() + row, want);
            endInsertRows();
        }
    }
}

std::vector<CameraSnapshot> camerasFromVariant(const QVariant& value) {
    std::vector<CameraSnapshot> cameras;
    // Shared by all input forms below, so each gets the same id check and the same removal of
    // duplicates, on which the row matching in CameraListModel::setCameras depends.
    auto add = [&](const QString& id, const QString& name) {
        auto uuid = uuidOf(id);
        if (!uuid) return;
        if (std::any_of(cameras.begin(), cameras.end(),
                        [&](const CameraSnapshot& c) { return c.id == *uuid; }))
            return;  // ids within one list are unique; keep the first
        cameras.push_back({*uuid, name.toStdString()});
    };
    if (auto* model = value.value<QAbstractItemModel*>()) {
        const auto roles = model->roleNames();
        // "id" wins over "cameraId", so a CameraListModel can itself be the source. With neither
        // role the lookup uses -1.
        const int idRole = roles.key("id", roles.key("cameraId", -1));
        const int nameRole = roles.key("name", Qt::DisplayRole);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            add(model->data(index, idRole).toString(), model->data(index, nameRole).toString());
        }
        return cameras;
    }
    for (const QVariant& item : value.toList()) {
        const QVariantMap map = item.toMap();
        // An item that does not convert to a filled map is tried as a QObject with id and name
        // properties.
        if (!map.isEmpty()) {
            add(map.value("id", map.value("cameraId")).toString(), map.value("name").toString());
        } else if (auto* object = item.value<QObject*>()) {
            add(object->property("id").toString(), object->property("name").toString());
        }
    }
    return cameras;
}

CameraGridModel::CameraGridModel(QObject* parent) : QObject(parent) {
    // Connected before anyone outside can connect, and direct, so the slots are already up to date
    // when later observers of stateChanged run.
    connect(
        this, &CameraGridModel::stateChanged, this, [this] { list_.setSlots(state_.slots()); },
        Qt::DirectConnection);
}

CameraGridModel::~CameraGridModel() {
    // The QPointers held by the coroutines are cleared only in QObject's destructor; the raised
    // counters turn back a task that resumes before that.
    ++followGeneration_;
    ++deferredGeneration_;
    followTask_.cancel();
    deferredFocus_.cancel();
}

void CameraGridModel::setEngine(ui::EngineHandle* engine) {
    if (engine_ == engine) return;
    engine_ = engine;
    Q_EMIT engineChanged();
    // Without the reset, swapping one engine for another would leave the key at true and the old
    // stream in use.
    followKey_.reset();  // a new engine is a new stream
    restartFollowing();
}

void CameraGridModel::setCameras(const QVariant& cameras) {
    camerasValue_ = cameras;
    if (auto* model = cameras.value<QAbstractItemModel*>()) {
        // Follow a live model's changes.
        disconnect(model, nullptr, this, nullptr);
        // Each change rereads the whole model. setCameraList drops a reread that gives the same
        // list, and otherwise the row matching limits what the view sees.
        auto reread = [this, model] { setCameraList(camerasFromVariant(QVariant::fromValue(model))); };
        connect(model, &QAbstractItemModel::rowsInserted, this, reread);
        connect(model, &QAbstractItemModel::rowsRemoved, this, reread);
        connect(model, &QAbstractItemModel::rowsMoved, this, reread);
        connect(model, &QAbstractItemModel::dataChanged, this, reread);
        connect(model, &QAbstractItemModel::modelReset, this, reread);
    }
    setCameraList(camerasFromVariant(cameras));
    Q_EMIT camerasChanged();
}

void CameraGridModel::setCameraList(std::vector<CameraSnapshot> cameras) {
    if (cameras == state_.cameras) return;
    state_.cameras = std::move(cameras);
    // Rows go first, since the stateChanged below assigns slots to the rows that exist by then. A
    // newly inserted row reads slot -1 until that happens.
    list_.setCameras(state_.cameras);
    Q_EMIT stateChanged();
}

QString CameraGridModel::layout() const {
    const auto raw = rawValue(state_.layout);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void CameraGridModel::setLayout(const QString& layout) {
    const auto parsed = cameraLayoutFromRawValue(layout.toStdString());
    // An unknown name is ignored and the current layout stays.
    if (!parsed || *parsed == state_.layout) return;
    state_.layout = *parsed;
    // Page numbers depend on the tiles per page, so a page of the old layout would show other
    // cameras in the new one.
    state_.page = 0;
    Q_EMIT layoutChanged();
    Q_EMIT stateChanged();
    restartFollowing();
}

QString CameraGridModel::expanded() const {
    return state_.expanded ? text(*state_.expanded) : QString();
}

// Page and spotlight are left alone, so collapsing the camera returns to the page shown before.
void CameraGridModel::setExpanded(const QString& expanded) {
    const auto id = uuidOf(expanded);
    if (id == state_.expanded) return;
    state_.expanded = id;
    Q_EMIT expandedChanged();
    Q_EMIT stateChanged();
}

void CameraGridModel::setFollowsActivity(bool follows) {
    if (follows == follows_) return;
    follows_ = follows;
    Q_EMIT followsActivityChanged();
    restartFollowing();
}

void CameraGridModel::setWall(bool wall) {
    if (wall == state_.wall) return;
    state_.wall = wall;
    Q_EMIT wallChanged();
    Q_EMIT stateChanged();
}

QString CameraGridModel::spotlight() const {
    return state_.spotlight ? text(*state_.spotlight) : QString();
}

QString CameraGridModel::containerMode() const {
    const auto raw = rawValue(state_.containerMode());
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// Pages count from 0 inside and from 1 in the text: page 0 of 3 reads "1 of 3".
QString CameraGridModel::pageText() const {
    return tr("%1 of %2").arg(currentPage() + 1).arg(pageCount());
}

int CameraLayoutChoices::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(allCameraLayouts.size());
}

QVariant CameraLayoutChoices::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const CameraLayout layout = allCameraLayouts[static_cast<std::size_t>(index.row())];
    auto text = [](std::string_view v) {
        return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    };
    switch (role) {
        case rawRole:
            return text(rawValue(layout));
        case labelRole:
        case Qt::DisplayRole:
            // The context must equal the one in the QT_TRANSLATE_NOOP marks of label(), or the
            // lookup finds no translation. Taking data() alone works because label() returns
            // whole, null-terminated literals.
            return QCoreApplication::translate("CameraLayout", label(layout).data());
        case iconRole:
            return QString(QStringLiteral("qrc:/icons/") + text(symbolName(layout)) + QStringLiteral(".svg"));
        default:
            return {};
    }
}

QHash<int, QByteArray> CameraLayoutChoices::roleNames() const {
    return {{rawRole, "raw"}, {labelRole, "label"}, {iconRole, "iconSource"}};
}

// Computed from state_ rather than from the list's stored slots.
int CameraGridModel::slotOf(const QString& camera) const {
    const auto id = uuidOf(camera);
    if (!id) return -1;
    const auto slots = state_.slots();
    auto it = slots.find(*id);
    return it == slots.end() ? -1 : it->second;
}

void CameraGridModel::open(const QString& camera) {
    setExpanded(camera);
}

void CameraGridModel::close() {
    setExpanded(QString());
}

// Makes a camera the spotlight by hand. An id that cannot be read leaves everything as it is.
void CameraGridModel::focus(const QString& camera) {
    const auto id = uuidOf(camera);
    if (!id) return;
    // With an engine, the same clock as in noteActivity is used, so the times given to activity_
    // can be compared.
    const auto now = engine_ ? engine_->clock()->now() : BootClock::now();
    activity_.select(*id, now);
    // Set before the layout, because setLayout may start following, and restartFollowing takes the
    // current spotlight as its starting camera.
    setSpotlight(*id);
    setPage(0);
    setLayout(QStringLiteral("spotlight"));
}

void CameraGridModel::previousPage() {
    // Steps from the clamped page, not the stored one: with 5 stored and two pages, the step back
    // goes from 1 to 0.
    if (canGoBack()) setPage(currentPage() - 1);
}

void CameraGridModel::nextPage() {
    if (canGoForward()) setPage(currentPage() + 1);
}

void CameraGridModel::exitCommand() {
    if (!state_.wall) close();
}

void CameraGridModel::setPage(int page) {
    if (page == state_.page) return;
    state_.page = page;
    Q_EMIT stateChanged();
}

void CameraGridModel::setSpotlight(std::optional<UUID> camera) {
    if (camera == state_.spotlight) return;
    state_.spotlight = camera;
    Q_EMIT stateChanged();
}

// Retires both coroutines. The counters are raised before the cancel, so code that runs during it
// already sees itself as outdated.
void CameraGridModel::stopFollowing() {
    ++followGeneration_;
    followTask_.cancel();
    followTask_ = Task();
    ++deferredGeneration_;
    deferredFocus_.cancel();
    deferredFocus_ = Task();
}

void CameraGridModel::restartFollowing() {
    // Following needs the switch, the spotlight layout and an engine all together.
    const bool key = follows_ && state_.layout == CameraLayout::spotlight && engine_;
    // An unset key equals neither true nor false, so the first call and the one after an engine
    // change always go on.
    if (followKey_ == key) return;
    followKey_ = key;
    stopFollowing();
    if (!key) return;
    const auto clock = engine_->clock();
    // Starts from the current spotlight, else from the first camera; with no cameras the start
    // stays empty.
    std::optional<UUID> start = state_.spotlight;
    if (!start && !state_.cameras.empty()) start = state_.cameras.front().id;
    activity_.select(start, clock->now());
    // Read after stopFollowing raised the counter, so the new task matches and earlier ones do
    // not.
    const std::uint64_t generation = followGeneration_;
    QPointer<CameraGridModel> self(this);
    // The camera list is the one the grid had when following started.
    followTask_ = Task::spawn(engine_->uiExecutor(),
                              [self, generation, cameras = state_.cameras,
                               stream = engine_->client()->cameraActivity()]() -> asio::awaitable<void> {
                                  for (;;) {
                                      std::optional<UUID> camera;
                                      try {
                                          camera = co_await stream.next();
                                      } catch (...) {
                                          co_return;  // cancelled: stopFollowing cleaned up
                                      }
                                      // self is tested first, as the model may have been destroyed
                                      // during the wait.
                                      if (!self || self->followGeneration_ != generation) co_return;
                                      if (!camera) break;
                                      self->noteActivity(*camera, cameras);
                                  }
                                  // The engine shut down: end quietly.
                                  ++self->deferredGeneration_;
                                  // Drops a spotlight change still waiting for its delay.
                                  self->deferredFocus_.cancel();
                              });
}

void CameraGridModel::noteActivity(const UUID& camera, const std::vector<CameraSnapshot>& cameras) {
    if (std::none_of(cameras.begin(), cameras.end(), [&](const CameraSnapshot& c) { return c.id == camera; }))
        return;  // another wall's camera
    const auto clock = engine_->clock();
    activity_.noteActivity(camera, clock->now());
    // activity_ decides which camera leads; it need not be the one just reported.
    setSpotlight(activity_.camera);
    setPage(0);
    // New activity replaces the waiting change, so at most one is current.
    ++deferredGeneration_;
    deferredFocus_.cancel();
    deferredFocus_ = Task();
    // No delay means no change is pending, and nothing is scheduled.
    const auto delay = activity_.pendingDelay(*clock);
    if (!delay) return;
    const std::uint64_t generation = deferredGeneration_;
    QPointer<CameraGridModel> self(this);
    deferredFocus_ =
        Task::spawn(engine_->uiExecutor(), [self, clock, generation, delay]() -> asio::awaitable<void> {
            try {
                co_await clock->sleepFor(*delay);
            } catch (...) {
                co_return;
            }
            if (!self || self->deferredGeneration_ != generation) co_return;
            // The pending camera is committed first, then published as the spotlight.
            self->activity_.commitPending(clock->now());
            self->setSpotlight(self->activity_.camera);
        });
}

}  // namespace zt::app
