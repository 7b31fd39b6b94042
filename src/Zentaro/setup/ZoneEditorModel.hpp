// One camera's zones and analysis options as the user edits them: polygon drawing
// over the camera picture, the zone list, the settings form, the status line that is
// read again every second, and saving with the notification authorisation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "ZTAnalysis/SceneOptions.hpp"
#include "ZTEngine/client/EngineClient.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "Zentaro/shell/NotificationAuthorizer.hpp"

namespace zt::app {

inline constexpr std::size_t maximumZonePoints = 64;
inline constexpr std::size_t minimumZonePoints = 3;

// The status line's text for a status; empty when nothing is shown.
QString analysisStatusText(CameraAnalysisStatus status);

class ZoneEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString cameraId READ cameraId CONSTANT)
    Q_PROPERTY(bool analysisEnabled READ analysisEnabled WRITE setAnalysisEnabled NOTIFY optionsChanged)
    Q_PROPERTY(double sensitivity READ sensitivity WRITE setSensitivity NOTIFY optionsChanged)
    Q_PROPERTY(int samplesPerSecond READ samplesPerSecond WRITE setSamplesPerSecond NOTIFY optionsChanged)
    Q_PROPERTY(QString samplesLabel READ samplesLabel NOTIFY optionsChanged)
    Q_PROPERTY(QStringList kinds READ kinds NOTIFY optionsChanged)
    Q_PROPERTY(bool eventRecording READ eventRecording WRITE setEventRecording NOTIFY optionsChanged)
    Q_PROPERTY(bool notifications READ notifications WRITE setNotifications NOTIFY optionsChanged)
    Q_PROPERTY(QVariantList zones READ zoneRows NOTIFY shapesChanged)
    Q_PROPERTY(int drawing READ drawingCode NOTIFY shapesChanged)  // -1 idle, 0 zone, 1 ignore area
    Q_PROPERTY(int draftCount READ draftCount NOTIFY shapesChanged)
    Q_PROPERTY(bool canFinishPolygon READ canFinishPolygon NOTIFY shapesChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY savingChanged)
    Q_PROPERTY(bool notificationPermissionDenied READ notificationPermissionDenied NOTIFY savingChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)

  public:
    static constexpr auto statusInterval = std::chrono::seconds(1);

    // Reads the camera's options once; the status line starts at once.
    ZoneEditorModel(std::shared_ptr<AnalysisControlling> engine, UUID camera, MainQueue main,
                    std::shared_ptr<const Clock> clock, std::shared_ptr<NotificationAuthorizer> authorizer,
                    QObject* parent = nullptr);
    ~ZoneEditorModel() override;

    const UUID& camera() const { return camera_; }
    QString cameraId() const;
    const SceneOptions& options() const { return options_; }
    const std::vector<ScenePoint>& draft() const { return draft_; }
    // None: not drawing; false: a detection zone; true: an ignore area.
    std::optional<bool> drawing() const { return drawing_; }

    bool analysisEnabled() const { return options_.enabled; }
    double sensitivity() const { return options_.sensitivity; }
    int samplesPerSecond() const { return static_cast<int>(options_.samplesPerSecond); }
    QString samplesLabel() const;
    QStringList kinds() const;
    bool eventRecording() const { return options_.eventRecording; }
    bool notifications() const { return options_.notifications; }
    void setAnalysisEnabled(bool on);
    void setSensitivity(double value);
    void setSamplesPerSecond(int value);
    void setEventRecording(bool on);
    void setNotifications(bool on);
    // "person", "vehicle" or "pet"; other names do nothing.
    Q_INVOKABLE void setKind(const QString& kind, bool on);
    Q_INVOKABLE bool hasKind(const QString& kind) const;

    QVariantList zoneRows() const;
    int drawingCode() const { return drawing_ ? (*drawing_ ? 1 : 0) : -1; }
    int draftCount() const { return static_cast<int>(draft_.size()); }
    bool canFinishPolygon() const { return drawing_ && draft_.size() >= minimumZonePoints; }
    bool saving() const { return saving_; }
    bool canSave() const { return !saving_ && !drawing_; }
    bool notificationPermissionDenied() const { return notificationPermissionDenied_; }
    QString statusText() const { return statusText_; }

    Q_INVOKABLE void startDrawing(bool ignores);
    // A tap at (x, y) on a canvas of width × height, only while drawing. The point is
    // kept inside the picture, and a canvas without a usable size adds nothing.
    Q_INVOKABLE void addPoint(double x, double y, double width, double height);
    Q_INVOKABLE void finishPolygon();
    Q_INVOKABLE void cancelDrawing();
    Q_INVOKABLE void removeZone(const QString& id);
    Q_INVOKABLE void save();

  Q_SIGNALS:
    void optionsChanged();
    void shapesChanged();
    void savingChanged();
    void statusChanged();

  private:
    asio::awaitable<void> runSave();
    asio::awaitable<void> watchStatus();
    void refreshStatus();

    std::shared_ptr<AnalysisControlling> engine_;
    UUID camera_;
    MainQueue main_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<NotificationAuthorizer> authorizer_;
    SceneOptions options_;
    std::vector<ScenePoint> draft_;
    std::optional<bool> drawing_;
    bool saving_ = false;
    bool notificationPermissionDenied_ = false;
    QString statusText_;
    Task status_;
    Task saveTask_;
};

}  // namespace zt::app
