/*
 * Turns the inputs that QML sets on a camera tile into its banner, menu and clock format, and
 * starts or restarts the camera through the engine. Each setter drops an equal value and otherwise
 * goes through changed(), which sends one shared signal and re-evaluates the hover wait. Derived
 * answers are computed from the stored inputs when read, so they cannot fall out of step.
 * Coroutines run on the engine's UI executor and hold copies or a QPointer, since the tile can be
 * gone when they resume.
 */
#include "Zentaro/live/CameraTile.hpp"

#include <QVariantMap>

#include "ZTEngine/catalog/CameraSnapshot.hpp"

namespace zt::app {

// Works on the locale's pattern, not on a time: "h:mm AP" has "mm" at 2 with ":" before it, so
// ":ss" goes in at 4 and gives "h:mm:ss AP"; "HH.mm" gives "HH.mm.ss". A pattern without two-digit
// minutes has no place for the seconds, so the locale's long format is used.
QString clockFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (format.contains(u's')) return format;
    const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
    if (minutes < 0) return locale.timeFormat(QLocale::LongFormat);
    // The seconds follow the minutes with the separator the locale puts before them.
    const QString separator = minutes > 0 ? format.mid(minutes - 1, 1) : QStringLiteral(":");
    format.insert(minutes + 2, separator + QStringLiteral("ss"));
    return format;
}

QString statusText(PreviewStatus status) {
    switch (status) {
        case PreviewStatus::connecting:
            return QObject::tr("Connecting…");
        case PreviewStatus::reconnecting:
            return QObject::tr("Reconnecting…");
        case PreviewStatus::live:
            return {};
        case PreviewStatus::liveWithPacketLoss:
            return QObject::tr("Frequent RTP loss. Set the camera’s keyframe interval to 1 second.");
        case PreviewStatus::credentialsRequired:
            return QObject::tr("Check the camera username and password.");
        case PreviewStatus::localNetworkDenied:
            return QObject::tr("Allow Zentaro in system settings → Privacy & Security → Local Network.");
        case PreviewStatus::secureConnectionFailed:
            return QObject::tr("Could not verify the camera’s secure connection.");
        case PreviewStatus::unsupportedVideo:
            return QObject::tr("Check that the camera supports H.264 or H.265 over RTSP.");
        case PreviewStatus::connectionFailed:
            return QObject::tr("Could not connect. Check the camera’s RTSP address.");
        case PreviewStatus::certificateChanged:
            return QObject::tr("The camera’s certificate has changed.");
    }
    return {};
}

CameraTileModel::CameraTileModel(QObject* parent) : QObject(parent) {}

// Ends a hover wait still running, so that a tile removed within the 0.3 s does not start its
// camera.
CameraTileModel::~CameraTileModel() {
    ++warmUpGeneration_;
    warmUp_.cancel();
}

// The signal is the NOTIFY of all the properties, derived ones included, so one emission makes
// bindings re-read them. rekeyWarmUp() can follow any input, because it returns at once when its
// key is unchanged.
void CameraTileModel::changed() {
    Q_EMIT inputsChanged();
    rekeyWarmUp();
}

void CameraTileModel::setEngine(ui::EngineHandle* engine) {
    if (engine_ == engine) return;
    engine_ = engine;
    changed();
}

void CameraTileModel::setCamera(const QString& camera) {
    if (camera == camera_) return;
    camera_ = camera;
    changed();
}

void CameraTileModel::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    changed();
}

void CameraTileModel::setDisplayed(bool displayed) {
    if (displayed == displayed_) return;
    displayed_ = displayed;
    changed();
}

void CameraTileModel::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    changed();
}

void CameraTileModel::setWall(bool wall) {
    if (wall == wall_) return;
    wall_ = wall;
    changed();
}

void CameraTileModel::setControlsVisible(bool visible) {
    if (visible == controlsVisible_) return;
    controlsVisible_ = visible;
    changed();
}

void CameraTileModel::setPictureInPicture(bool offered) {
    if (offered == pictureInPicture_) return;
    pictureInPicture_ = offered;
    changed();
}

void CameraTileModel::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    changed();
}

void CameraTileModel::setStatus(ui::PreviewState::Status status) {
    const auto value = ui::PreviewState::fromQml(status);
    if (!value) return;  // not a status the engine reports
    if (*value == status_) return;
    status_ = *value;
    changed();
}

void CameraTileModel::setConfirmingCertificate(bool confirming) {
    if (confirming == confirming_) return;
    confirming_ = confirming;
    changed();
}

// An expanded tile outside a wall keeps its banner whatever the status; other tiles show it just
// for statuses that rank at liveWithPacketLoss or above. The comparison rests on the order of the
// PreviewStatus enumerators, so reordering them changes which statuses raise a banner.
bool CameraTileModel::bannerVisible() const {
    if (!controlsVisible_) return false;
    return (expanded_ && !wall_) || status_ >= PreviewStatus::liveWithPacketLoss;
}

// Lists the statuses without a default, so compilers that check enum switches can point out a new
// one. liveWithPacketLoss raises a banner but offers no action: its text asks for a change on the
// camera.
CameraTileModel::BannerFix CameraTileModel::bannerFix() const {
    switch (status_) {
        case PreviewStatus::certificateChanged:
            return BannerFix::Trust;
        case PreviewStatus::credentialsRequired:
        case PreviewStatus::localNetworkDenied:
        case PreviewStatus::secureConnectionFailed:
        case PreviewStatus::unsupportedVideo:
        case PreviewStatus::connectionFailed:
            return BannerFix::Retry;
        case PreviewStatus::connecting:
        case PreviewStatus::reconnecting:
        case PreviewStatus::live:
        case PreviewStatus::liveWithPacketLoss:
            break;
    }
    return BannerFix::None;
}

// Items appear in the order they are added. An expanded tile outside a wall gets neither "open"
// nor "close"; an expanded tile on a wall gets "close", plus "pictureInPicture" if offered, and
// none of the last three.
QVariantList CameraTileModel::menuItems() const {
    QVariantList items;
    auto add = [&](const char* action, const QString& text, bool destructive = false) {
        items.append(QVariantMap{
            {"action", QString::fromLatin1(action)}, {"text", text}, {"destructive", destructive}});
    };
    if (!expanded_)
        add("open", tr("Expand"));
    else if (wall_)
        add("close", tr("All cameras"));
    if (pictureInPicture_) add("pictureInPicture", tr("Picture in Picture"));
    if (!wall_) {
        add("focus", tr("Set as Spotlight"));
        add("timeline", tr("Timeline"));
        add("remove", tr("Remove Camera…"), true);
    }
    return items;
}

void CameraTileModel::tryAgain() {
    restart(false);
}

void CameraTileModel::trustNewCertificate() {
    setConfirmingCertificate(false);
    restart(true);
}

// Without an engine, or with a camera id that does not parse, nothing happens. The coroutine
// captures the client and a snapshot by value and not this, so it does not depend on the tile's
// lifetime.
void CameraTileModel::restart(bool forgetCertificate) {
    const auto id = UUID::parse(camera_.toStdString());
    if (!engine_ || !id) return;
    auto engine = engine_->client();
    CameraSnapshot snapshot{*id, name_.toStdString()};
    Task::spawn(engine_->uiExecutor(), [engine, snapshot, forgetCertificate]() -> asio::awaitable<void> {
        try {
            co_await engine->restartCamera(snapshot, forgetCertificate);
        } catch (...) {
            // Restart failures show up as the camera's status, not here.
        }
    });
}

// Resting the pointer on a displayed tile for 0.3 s starts its camera; passing over
// it starts nothing. Every change of the key cancels the previous wait.
void CameraTileModel::rekeyWarmUp() {
    const auto id = UUID::parse(camera_.toStdString());
    const bool key = hovered_ && displayed_ && engine_ && id;
    // warmUpKey_ starts empty, which equals neither true nor false, so the first call records a
    // key in either case.
    if (warmUpKey_ == key) return;
    warmUpKey_ = key;
    // Cancelling may come too late for a wait that has already run out; the raised generation
    // makes that coroutine stop at its check before startCamera().
    ++warmUpGeneration_;
    warmUp_.cancel();
    warmUp_ = Task();
    if (!key) return;
    const std::uint64_t generation = warmUpGeneration_;
    auto clock = engine_->clock();
    auto engine = engine_->client();
    QPointer<CameraTileModel> self(this);
    warmUp_ = Task::spawn(engine_->uiExecutor(),
                          [self, clock, engine, generation, camera = *id]() -> asio::awaitable<void> {
                              try {
                                  co_await clock->sleepFor(warmUpDelay);
                              } catch (...) {
                                  co_return;
                              }
                              if (!self || self->warmUpGeneration_ != generation) co_return;
                              engine->startCamera(camera);
                          });
}

}  // namespace zt::app
