// One camera's tile: what its banner says and offers, which controls and menu
// items it shows, the hover warm-up and the recovery actions. Read by
// resources/qml/live/CameraTile.qml, which stacks them over the video surface.
#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "ZTEngine/live/PreviewStatus.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTUI/EngineHandle.hpp"
#include "ZTUI/PreviewState.hpp"

namespace zt::app {

// The banner's text for a status; empty for live.
QString statusText(PreviewStatus status);

// The expanded tile's clock: the locale's short time format with the seconds added
// after the minutes (the clock ticks each second), "h:mm:ss AP" or "HH:mm:ss".
QString clockFormat(const QLocale& locale);

class CameraTileModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zt::ui::EngineHandle* engine READ engine WRITE setEngine NOTIFY inputsChanged)
    Q_PROPERTY(QString camera READ camera WRITE setCamera NOTIFY inputsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputsChanged)
    Q_PROPERTY(bool displayed READ displayed WRITE setDisplayed NOTIFY inputsChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY inputsChanged)
    Q_PROPERTY(bool wall READ wall WRITE setWall NOTIFY inputsChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible WRITE setControlsVisible NOTIFY inputsChanged)
    Q_PROPERTY(bool pictureInPicture READ pictureInPicture WRITE setPictureInPicture NOTIFY inputsChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY inputsChanged)
    // As the surface reports it.
    Q_PROPERTY(zt::ui::PreviewState::Status status READ status WRITE setStatus NOTIFY inputsChanged)
    Q_PROPERTY(bool confirmingCertificate READ confirmingCertificate WRITE setConfirmingCertificate NOTIFY
                   inputsChanged)

    Q_PROPERTY(bool live READ live NOTIFY inputsChanged)
    Q_PROPERTY(QString statusText READ statusTextNow NOTIFY inputsChanged)
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY inputsChanged)
    Q_PROPERTY(BannerFix bannerFix READ bannerFix NOTIFY inputsChanged)
    Q_PROPERTY(bool bannerNavigation READ bannerNavigation NOTIFY inputsChanged)
    Q_PROPERTY(bool showsClock READ showsClock NOTIFY inputsChanged)
    Q_PROPERTY(bool showsHoverControls READ showsHoverControls NOTIFY inputsChanged)
    // [{action: "open"|"close"|"pictureInPicture"|"focus"|"timeline"|"remove", text, destructive}]
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY inputsChanged)

  public:
    // What the banner offers to mend its status.
    enum class BannerFix { None, Trust, Retry };
    Q_ENUM(BannerFix)

    static constexpr std::chrono::milliseconds warmUpDelay{300};

    explicit CameraTileModel(QObject* parent = nullptr);
    ~CameraTileModel() override;

    ui::EngineHandle* engine() const { return engine_; }
    void setEngine(ui::EngineHandle* engine);
    QString camera() const { return camera_; }
    void setCamera(const QString& camera);
    QString name() const { return name_; }
    void setName(const QString& name);
    bool displayed() const { return displayed_; }
    void setDisplayed(bool displayed);
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    bool wall() const { return wall_; }
    void setWall(bool wall);
    bool controlsVisible() const { return controlsVisible_; }
    void setControlsVisible(bool visible);
    bool pictureInPicture() const { return pictureInPicture_; }
    void setPictureInPicture(bool offered);
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);
    ui::PreviewState::Status status() const { return ui::PreviewState::toQml(status_); }
    void setStatus(ui::PreviewState::Status status);
    bool confirmingCertificate() const { return confirming_; }
    void setConfirmingCertificate(bool confirming);

    bool live() const { return status_ == PreviewStatus::live; }
    QString statusTextNow() const { return statusText(status_); }
    bool bannerVisible() const;
    BannerFix bannerFix() const;
    bool bannerNavigation() const { return expanded_ && !wall_; }
    bool showsClock() const { return expanded_ && controlsVisible_ && !wall_; }
    bool showsHoverControls() const { return !showsClock() && hovered_ && controlsVisible_; }
    QVariantList menuItems() const;

    // The clock's text at `now`, in the default locale's time format.
    Q_INVOKABLE QString clockText(const QDateTime& now) const {
        const QLocale locale;
        return locale.toString(now.time(), clockFormat(locale));
    }

    // "Try Again" and "Trust New Certificate": restart the camera (forgetting its pin).
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void trustNewCertificate();

  Q_SIGNALS:
    void inputsChanged();

  private:
    void changed();
    void restart(bool forgetCertificate);
    void rekeyWarmUp();

    QPointer<ui::EngineHandle> engine_;
    QString camera_;
    QString name_;
    bool displayed_ = true;
    bool expanded_ = false;
    bool wall_ = false;
    bool controlsVisible_ = true;
    bool pictureInPicture_ = false;
    bool hovered_ = false;
    bool confirming_ = false;
    PreviewStatus status_ = PreviewStatus::connecting;
    std::optional<bool> warmUpKey_;
    Task warmUp_;
    std::uint64_t warmUpGeneration_ = 0;
};

}  // namespace zt::app
