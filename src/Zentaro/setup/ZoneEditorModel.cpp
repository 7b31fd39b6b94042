/*
 * Holds an editable copy of one camera's scene options, changes it through setters and polygon
 * drawing, and writes it back to the engine. Drawing runs from startDrawing() through addPoint()
 * to finishPolygon() or cancelDrawing(); only finishPolygon() moves the draft into the options.
 * The engine gets edits only through save(), which is refused while a polygon is open or a save is
 * running. The status poll and the save are coroutines on the main queue, and both test a QPointer
 * after a wait because the model may be gone by then.
 */
#include "Zentaro/setup/ZoneEditorModel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>

namespace zt::app {

namespace {

// Matching is exact and case-sensitive: "Person" gives nullopt, which setKind() ignores and
// hasKind() reports as false.
std::optional<SceneKind> editableKind(const QString& name) {
    if (name == QLatin1String("person")) return SceneKind::person;
    if (name == QLatin1String("vehicle")) return SceneKind::vehicle;
    if (name == QLatin1String("pet")) return SceneKind::pet;
    return std::nullopt;
}

}  // namespace

QString analysisStatusText(CameraAnalysisStatus status) {
    switch (status) {
        case CameraAnalysisStatus::disabled:
        case CameraAnalysisStatus::active:
            return {};
        case CameraAnalysisStatus::noSubstream:
            return QCoreApplication::translate("CameraZonesView",
                                               "A camera substream is required for analysis.");
        case CameraAnalysisStatus::thermal:
            return QCoreApplication::translate(
                "CameraZonesView",
                "Detection paused because this computer is too hot. Motion analysis is still running.");
        case CameraAnalysisStatus::vehicleModelUnavailable:
            return QCoreApplication::translate("CameraZonesView",
                                               "The vehicle detection model is unavailable.");
    }
    return {};
}

// options_ is read through engine_ and camera_, which the class declares earlier and so are
// already set; the engine parameter has been moved from by then. The engine must not be null.
ZoneEditorModel::ZoneEditorModel(std::shared_ptr<AnalysisControlling> engine, UUID camera, MainQueue main,
                                 std::shared_ptr<const Clock> clock,
                                 std::shared_ptr<NotificationAuthorizer> authorizer, QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      camera_(camera),
      main_(std::move(main)),
      clock_(std::move(clock)),
      authorizer_(std::move(authorizer)),
      options_(engine_->options(camera_)) {
    // Fills the status text now, because the poll first waits one statusInterval.
    refreshStatus();
    status_ = Task::spawn(main_, [this]() { return watchStatus(); });
}

ZoneEditorModel::~ZoneEditorModel() {
    status_.cancel();
    // A running save is not cancelled: the engine still gets what the user saved.
}

QString ZoneEditorModel::cameraId() const {
    return QString::fromStdString(camera_.toString());
}

QString ZoneEditorModel::samplesLabel() const {
    return QCoreApplication::translate("CameraZonesView", "Analysis: %1 fps").arg(options_.samplesPerSecond);
}

QStringList ZoneEditorModel::kinds() const {
    QStringList names;
    for (const auto kind : options_.kinds) {
        const auto raw = rawValue(kind);
        names.push_back(QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    return names;
}

void ZoneEditorModel::setAnalysisEnabled(bool on) {
    // An unchanged value emits nothing, so a QML binding that writes back what it has just read
    // does not loop.
    if (options_.enabled == on) return;
    options_.enabled = on;
    Q_EMIT optionsChanged();
}

void ZoneEditorModel::setSensitivity(double value) {
    // NaN would pass through std::clamp and never equal the stored value. Infinities are refused
    // here too, not clamped.
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0, 1.0);
    if (options_.sensitivity == value) return;
    options_.sensitivity = value;
    Q_EMIT optionsChanged();
}

void ZoneEditorModel::setSamplesPerSecond(int value) {
    // 1 becomes 2 and 30 becomes 10; the comparison uses the clamped value, so 30 while 10 is
    // stored emits nothing.
    const auto clamped = static_cast<std::int64_t>(std::clamp(value, 2, 10));
    if (options_.samplesPerSecond == clamped) return;
    options_.samplesPerSecond = clamped;
    Q_EMIT optionsChanged();
}

void ZoneEditorModel::setEventRecording(bool on) {
    if (options_.eventRecording == on) return;
    options_.eventRecording = on;
    Q_EMIT optionsChanged();
}

void ZoneEditorModel::setNotifications(bool on) {
    if (options_.notifications == on) return;
    options_.notifications = on;
    Q_EMIT optionsChanged();
}

void ZoneEditorModel::setKind(const QString& kind, bool on) {
    const auto parsed = editableKind(kind);
    if (!parsed) return;
    // insert() and erase() report whether the set really changed, so adding a kind twice signals
    // once.
    const bool changed = on ? options_.kinds.insert(*parsed).second : options_.kinds.erase(*parsed) != 0;
    if (changed) Q_EMIT optionsChanged();
}

bool ZoneEditorModel::hasKind(const QString& kind) const {
    const auto parsed = editableKind(kind);
    return parsed && options_.kinds.count(*parsed) != 0;
}

QVariantList ZoneEditorModel::zoneRows() const {
    QVariantList rows;
    for (const auto& zone : options_.zones) {
        QVariantMap row;
        // The same text comes back through removeZone(), which parses it into a UUID again.
        row["zoneId"] = QString::fromStdString(zone.id.toString());
        row["ignores"] = zone.ignores;
        row["label"] = zone.ignores ? QCoreApplication::translate("CameraZonesView", "Ignore area")
                                    : QCoreApplication::translate("CameraZonesView", "Detection zone");
        rows.push_back(row);
    }
    return rows;
}

void ZoneEditorModel::startDrawing(bool ignores) {
    if (drawing_) return;
    drawing_ = ignores;
    draft_.clear();
    Q_EMIT shapesChanged();
    // canSave depends on drawing_ but is notified by savingChanged, so starting and ending a
    // polygon must emit both signals.
    Q_EMIT savingChanged();
}

void ZoneEditorModel::addPoint(double x, double y, double width, double height) {
    // At 64 points further taps are ignored, but the polygon stays open and can still be finished.
    if (!drawing_ || draft_.size() >= maximumZonePoints) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return;
    // Guards the division below, which stores fractions of the picture: x = 320 on a width of 640
    // gives 0.5, and 642 gives 1.003, clamped to 1.
    if (width <= 0 || height <= 0) return;
    // An edge tap can land a hair outside the picture; the engine would drop the whole zone.
    draft_.push_back(ScenePoint{std::clamp(x / width, 0.0, 1.0), std::clamp(y / height, 0.0, 1.0)});
    Q_EMIT shapesChanged();
}

void ZoneEditorModel::finishPolygon() {
    if (!drawing_ || draft_.size() < minimumZonePoints) return;
    // The kind is read before drawing_ is reset. The moved-from draft is cleared below to bring it
    // back to a known empty state.
    options_.zones.push_back(SceneZone::drawn(std::move(draft_), *drawing_));
    drawing_.reset();
    draft_.clear();
    Q_EMIT shapesChanged();
    Q_EMIT savingChanged();
}

void ZoneEditorModel::cancelDrawing() {
    if (!drawing_ && draft_.empty()) return;
    drawing_.reset();
    draft_.clear();
    Q_EMIT shapesChanged();
    Q_EMIT savingChanged();
}

void ZoneEditorModel::removeZone(const QString& id) {
    const auto parsed = UUID::parse(id.toStdString());
    if (!parsed) return;
    const auto before = options_.zones.size();
    std::erase_if(options_.zones, [&](const SceneZone& zone) { return zone.id == *parsed; });
    if (options_.zones.size() != before) Q_EMIT shapesChanged();
}

void ZoneEditorModel::save() {
    if (!canSave()) return;
    // Set before the task starts, so a second call is already turned away by canSave().
    saving_ = true;
    Q_EMIT savingChanged();
    saveTask_ = Task::spawn(main_, [this]() { return runSave(); });
}

asio::awaitable<void> ZoneEditorModel::runSave() {
    // What is needed after a wait is copied into the coroutine, so the options still reach the
    // engine when the editor is closed during the permission request.
    QPointer<ZoneEditorModel> self(this);
    auto engine = engine_;
    auto authorizer = authorizer_;
    const UUID camera = camera_;
    const SceneOptions started = options_;
    SceneOptions pending = options_;
    std::optional<bool> denied;
    if (pending.notifications) {
        // This answer stands if the request throws, and the save goes on with it.
        NotificationAuthorizer::Answer answer{false, true};
        try {
            answer = co_await authorizer->requestAuthorization();
        } catch (const std::exception&) {
        }
        denied = answer.failed || !answer.granted;
        // A refusal or failure turns off only notifications; the other options are saved as they
        // are.
        pending.notifications = answer.granted && !answer.failed;
        if (self) {
            notificationPermissionDenied_ = *denied;
            Q_EMIT savingChanged();
        }
    }
    SceneOptions stored = pending;
    co_await engine->setOptions(std::move(stored), camera);
    if (!self) co_return;
    // Equal means nothing was edited during the waits, so the editor takes what was sent. If
    // sensitivity went from 0.5 to 0.7 meanwhile, the engine has 0.5 and 0.7 stays here as an
    // unsaved edit.
    if (options_ == started) {
        options_ = pending;
    } else if (!pending.notifications) {
        // Edits made meanwhile stay as unsaved edits; only a refusal reaches them.
        options_.notifications = false;
    }
    saving_ = false;
    Q_EMIT optionsChanged();
    Q_EMIT shapesChanged();
    Q_EMIT savingChanged();
}

asio::awaitable<void> ZoneEditorModel::watchStatus() {
    QPointer<ZoneEditorModel> self(this);
    auto clock = clock_;
    auto next = clock->now();
    for (;;) {
        // Steps from the previous deadline, not from the current time, so the time a refresh takes
        // does not add up as drift.
        next += statusInterval;
        co_await clock->sleepUntil(next);
        if (!self) co_return;
        refreshStatus();
    }
}

void ZoneEditorModel::refreshStatus() {
    const auto text = analysisStatusText(engine_->status(camera_));
    if (text == statusText_) return;
    statusText_ = text;
    Q_EMIT statusChanged();
}

}  // namespace zt::app
