/*
 * Runs the add-camera pane: it searches for cameras, fills the form from a found one, and hands
 * the form to the engine as an attempt whose progress and outcome QML reads back. scan() and
 * startAttempt() each raise a counter and spawn a coroutine on the main queue; on resuming, the
 * coroutine checks a QPointer and its own number before it touches the model, so a superseded run
 * changes nothing. During an attempt a second coroutine applies the engine's progress updates. The
 * free functions turn a problem, the passed stages and the active one into rows, texts and a log.
 */
#include "Zentaro/setup/AddCameraModel.hpp"

#include <utility>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTRTSP/RTSPURL.hpp"

namespace zt::app {

namespace {

using P = DiagnosticProblem;
using S = DiagnosticStage;

QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string toUtf8(const QString& s) {
    return s.toUtf8().toStdString();
}

bool isCancelled(asio::cancellation_state state) {
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// Decides which row of the stage list is marked as failed. The mapping goes by the problem alone,
// not by the stage that was active: keychain marks the first-frame row and alreadyAdded the reach
// row, even if that stage had passed.
DiagnosticStage failingStage(DiagnosticProblem problem) {
    switch (problem) {
        case P::invalidAddress:
        case P::hostUnreachable:
        case P::portClosed:
        case P::localNetworkDenied:
        case P::timeout:
        case P::alreadyAdded:
            return S::reach;
        case P::authRejected:
        case P::authMethodUnsupported:
        case P::accountLocked:
        case P::tapoCameraAccountRequired:
            return S::signIn;
        case P::noProfiles:
        case P::rtspDisabled:
        case P::unsupportedCodec:
        case P::tooManySessions:
        case P::certificateChanged:
        case P::secureConnectionFailed:
        case P::portExpectsRTSPS:
        case P::portWithoutTLS:
        case P::unexpected:
            return S::streams;
        case P::noKeyframe:
        case P::decoderError:
        case P::badParameterSets:
        case P::keychain:
            return S::firstFrame;
    }
    return S::streams;
}

// The context and text stay literals in each call because Qt's lupdate collects them from the
// source; passed through variables, they would be missing from the translation files. A new
// problem needs a case here, or problemText() shows an empty string.
QString problemMessage(DiagnosticProblem problem) {
    switch (problem) {
        case P::invalidAddress:
            return QCoreApplication::translate(
                "AddCameraView",
                "Enter a valid RTSP or RTSPS address. Use the same host for the main stream and substream.");
        case P::hostUnreachable:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera could not be reached. Check its power, address, and Wi-Fi or Ethernet "
                "connection.");
        case P::portClosed:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera refused the connection. Check the port and enable RTSP or ONVIF on the camera.");
        case P::localNetworkDenied:
            return QCoreApplication::translate(
                "AddCameraView",
                "Allow Zentaro in system settings \u2192 Privacy & Security \u2192 Local Network.");
        case P::timeout:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera did not answer in time. Check the network connection and try again.");
        case P::authRejected:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera rejected the login. Check the camera\u2019s username and password.");
        case P::authMethodUnsupported:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera requires an unsupported sign-in method. Enable Digest or use a secure camera "
                "address.");
        case P::accountLocked:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera locked this account. Wait for it to unlock or reset the account in the "
                "camera\u2019s "
                "settings.");
        case P::tapoCameraAccountRequired:
            return QCoreApplication::translate(
                "AddCameraView",
                "Use the Camera Account from Tapo\u2019s advanced camera settings. Your TP-Link login is "
                "separate.");
        case P::noProfiles:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera reported no video profiles. Enable a video stream in its settings.");
        case P::rtspDisabled:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera did not provide an RTSP stream. Enable RTSP and check the stream address.");
        case P::unsupportedCodec:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera\u2019s video format is unsupported. Choose H.264 or H.265 in its settings.");
        case P::tooManySessions:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera has reached its connection limit. Close other apps viewing it and try again.");
        case P::certificateChanged:
            return QCoreApplication::translate("AddCameraView", "The camera\u2019s certificate has changed.");
        case P::secureConnectionFailed:
            return QCoreApplication::translate("AddCameraView",
                                               "Could not verify the camera\u2019s secure connection.");
        case P::portExpectsRTSPS:
            return QCoreApplication::translate("AddCameraView",
                                               "This port expects RTSPS: use an rtsps:// address.");
        case P::portWithoutTLS:
            return QCoreApplication::translate(
                "AddCameraView", "The camera does not speak TLS on this port: use an rtsp:// address.");
        case P::noKeyframe:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera sent no complete picture. Set its keyframe interval to one or two seconds.");
        case P::decoderError:
            return QCoreApplication::translate(
                "AddCameraView",
                "The video could not be decoded. Check the camera\u2019s encoder settings and try another "
                "stream.");
        case P::badParameterSets:
            return QCoreApplication::translate(
                "AddCameraView",
                "The stream omitted or damaged its video parameters. Restart the stream or change its "
                "encoding "
                "settings.");
        case P::keychain:
            return QCoreApplication::translate(
                "AddCameraView",
                "Zentaro could not access the keyring. Unlock your login keyring and try again.");
        case P::alreadyAdded:
            return QCoreApplication::translate("AddCameraView",
                                               "This stream is already in your camera list.");
        case P::unexpected:
            return QCoreApplication::translate(
                "AddCameraView",
                "The camera could not be configured. Check the address or enter the RTSP stream manually.");
    }
    return {};
}

QString stageTitle(DiagnosticStage stage) {
    switch (stage) {
        case S::reach:
            return QCoreApplication::translate("AddCameraView", "Reach the camera");
        case S::signIn:
            return QCoreApplication::translate("AddCameraView", "Sign in");
        case S::streams:
            return QCoreApplication::translate("AddCameraView", "Find video streams");
        case S::firstFrame:
            return QCoreApplication::translate("AddCameraView", "Show the first frame");
    }
    return {};
}

// The order of the tests is the rule: a failure outranks a pass, and a pass outranks the active
// mark. With reach passed, authRejected as the problem and no active stage, reach shows passed,
// signIn failed and the other two number.
StageIndicator stageIndicator(DiagnosticStage stage, std::optional<DiagnosticProblem> problem,
                              const std::set<DiagnosticStage>& passed,
                              std::optional<DiagnosticStage> active) {
    if (problem && failingStage(*problem) == stage) return StageIndicator::failed;
    if (passed.count(stage) != 0) return StageIndicator::passed;
    if (active == stage) return StageIndicator::active;
    return StageIndicator::number;
}

// Built from stages, the problem and notices alone, so no address, name or login from the form is
// passed in. Passed stages with raw values 0 and 1 give "completed=[0, 1]", then comes "problem="
// with its raw value, then one entry for each notice on a new line. Stages follow the order of
// allDiagnosticStages, whatever order they passed in.
std::string technicalLog(const std::set<DiagnosticStage>& passed, DiagnosticProblem problem,
                         const std::set<DiagnosticNotice>& notices) {
    std::string log = "Zentaro\ncompleted=[";
    bool first = true;
    for (const auto stage : allDiagnosticStages) {
        if (passed.count(stage) == 0) continue;
        if (!first) log += ", ";
        log += std::to_string(rawValue(stage));
        first = false;
    }
    log += "]\nproblem=";
    log += rawValue(problem);
    for (const auto notice : notices) {
        log += '\n';
        log += description(notice);
    }
    return log;
}

// Returns nothing when it finds no login in the address, and callers then leave their field as it
// is. Otherwise the address comes back without the login, with the user name and password apart.
std::optional<AddressCredentials> splitAddressCredentials(std::string_view address) {
    if (auto url = RTSPURL::parse(address); url && url->username) {
        const RTSPURL bare(url->isSecure, url->host, url->port, url->pathAndQuery);
        return AddressCredentials{bare.absoluteString(), url->username, url->password};
    }
    // Not an address the engine takes: it will be refused, but the secret still
    // leaves the field.
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const std::size_t start = scheme + 3;
    const auto end = address.find_first_of("/?#", start);
    const auto authority = address.substr(start, end == std::string_view::npos ? address.npos : end - start);
    // Takes the last @ because a password may hold one: "u:p@q@h" splits into "u:p@q" and "h". The
    // search stays in front of the first /, ? or #, so an @ in the path does not count.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto userInfo = authority.substr(0, at);
    AddressCredentials split;
    split.address = std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
    // The first colon ends the user name, so "u:a:b" gives the password "a:b". An empty user name
    // stays unset, and the text is taken as typed, without percent-decoding.
    const auto colon = userInfo.find(':');
    if (colon == std::string_view::npos) {
        if (!userInfo.empty()) split.username = std::string(userInfo);
    } else {
        if (colon > 0) split.username = std::string(userInfo.substr(0, colon));
        split.password = std::string(userInfo.substr(colon + 1));
    }
    return split;
}

// MARK: Found cameras

int AddCameraDeviceList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cameras_.size());
}

QVariant AddCameraDeviceList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& camera = cameras_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case titleRole:
        case Qt::DisplayRole:
            return fromUtf8(camera.name ? *camera.name : camera.model ? *camera.model : camera.host);
        case hostRole:
            return fromUtf8(camera.host);
        case idRole:
            return fromUtf8(camera.id);
        case usesONVIFRole:
            return camera.usesONVIF;
        default:
            return {};
    }
}

QHash<int, QByteArray> AddCameraDeviceList::roleNames() const {
    return {{titleRole, "title"}, {hostRole, "host"}, {idRole, "deviceId"}, {usesONVIFRole, "usesONVIF"}};
}

// Keeps the first entry for an id and drops later ones, so a camera reported repeatedly adds no
// rows. The result tells discover() whether there is a change to signal.
bool AddCameraDeviceList::append(DiscoveredCamera camera) {
    for (const auto& known : cameras_) {
        if (known.id == camera.id) return false;
    }
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    cameras_.push_back(std::move(camera));
    endInsertRows();
    return true;
}

void AddCameraDeviceList::clear() {
    if (cameras_.empty()) return;
    beginResetModel();
    cameras_.clear();
    endResetModel();
}

// MARK: The pane

AddCameraModel::AddCameraModel(std::shared_ptr<CameraManaging> engine, MainQueue main, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), main_(std::move(main)), devices_(this) {}

AddCameraModel::~AddCameraModel() {
    adding_.cancel();
    discovery_.cancel();
}

// Zero means scan() has never run; the counter only grows, so this state does not return.
AddCameraModel::DiscoveryState AddCameraModel::discoveryState() const {
    if (scanRun_ == 0) return DiscoveryState::NotStarted;
    return scanning_ ? DiscoveryState::Scanning : DiscoveryState::Finished;
}

// A denied local network can also leave the list empty, but for another reason, so it suppresses
// this message.
bool AddCameraModel::showsNoCameras() const {
    return scanRun_ != 0 && !scanning_ && devices_.rowCount() == 0 && !denied_;
}

void AddCameraModel::scan() {
    devices_.clear();
    denied_ = false;
    ++scanRun_;
    // The previous run ends first; its late wake-ups see a newer run and touch nothing.
    discovery_.cancel();
    // Set before the task is spawned, so that the signal below already finds the state at
    // Scanning.
    scanning_ = true;
    const auto run = scanRun_;
    discovery_ = Task::spawn(main_, [this, run]() { return discover(run); });
    Q_EMIT discoveryChanged();
}

// Reads updates until the stream ends or throws a system_error; both count as a finished scan. A
// denial does not end the loop, so cameras that still turn up are added.
asio::awaitable<void> AddCameraModel::discover(std::uint64_t run) {
    QPointer<AddCameraModel> self(this);
    auto stream = engine_->discoverCameras();
    for (;;) {
        std::optional<DiscoveryUpdate> update;
        try {
            update = co_await stream.next();
        } catch (const boost::system::system_error&) {
            update.reset();
        }
        if (!self || scanRun_ != run) co_return;
        if (!update) break;
        if (update->kind == DiscoveryUpdate::Kind::localNetworkDenied) {
            // Repeated denials signal once per scan.
            if (!denied_) {
                denied_ = true;
                Q_EMIT discoveryChanged();
            }
        } else if (update->found && devices_.append(*update->found)) {
            Q_EMIT discoveryChanged();
        }
    }
    scanning_ = false;
    Q_EMIT discoveryChanged();
}

// A negative device means manual entry; one past the end is ignored. Refused while an attempt
// runs, since the form and results it resets belong to that attempt.
void AddCameraModel::select(int device) {
    if (adding()) return;
    std::optional<DiscoveredCamera> camera;
    if (device >= 0) {
        if (device >= devices_.rowCount()) return;
        // A copy, so the choice survives a new scan that clears the list.
        camera = devices_.cameras()[static_cast<std::size_t>(device)];
    }
    selected_ = camera;
    // Falls back from name to model, but not to the host as the list title does; a name left empty
    // becomes "Camera" when the attempt starts.
    name_ = camera ? fromUtf8(camera->name ? *camera->name : camera->model.value_or("")) : QString();
    address_.clear();
    subAddress_.clear();
    if (camera && camera->candidate.kind == CameraCandidate::Kind::manual) {
        address_ = fromUtf8(camera->candidate.address);
    }
    // A login typed for one camera must not go to the next.
    username_.clear();
    password_.clear();
    activeStep_.reset();
    steps_.clear();
    notices_.clear();
    problem_.reset();
    saved_.reset();
    copied_ = false;
    editing_ = true;
    Q_EMIT formChanged();
    Q_EMIT attemptChanged();
}

// An equal value ends here, which keeps a two-way binding with a text field from looping; the
// other field setters do the same.
void AddCameraModel::setName(const QString& v) {
    if (v == name_) return;
    name_ = v;
    Q_EMIT formChanged();
}

void AddCameraModel::setAddress(const QString& v) {
    if (v == address_) return;
    address_ = v;
    Q_EMIT formChanged();
}

void AddCameraModel::setSubAddress(const QString& v) {
    if (v == subAddress_) return;
    subAddress_ = v;
    Q_EMIT formChanged();
}

void AddCameraModel::setUsername(const QString& v) {
    if (v == username_) return;
    username_ = v;
    Q_EMIT formChanged();
}

void AddCameraModel::setPassword(const QString& v) {
    if (v == password_) return;
    password_ = v;
    Q_EMIT formChanged();
}

// A selected ONVIF camera brings its own candidate, so just the manual path needs an address that
// is more than white space.
bool AddCameraModel::connectEnabled() const {
    if (adding()) return false;
    if (selectedUsesONVIF()) return true;
    return !text::trimWhitespaceAndNewlines(toUtf8(address_)).empty();
}

void AddCameraModel::connectCamera() {
    if (!connectEnabled()) return;
    startAttempt();
}

// Unlike connectCamera(), this also goes ahead with a blank address; the engine then decides the
// outcome.
void AddCameraModel::submit() {
    if (adding()) return;
    startAttempt();
}

// What the attempt needs is copied out of the form first, then the old results are reset and the
// task is spawned; the signals go last, so QML reads the finished state.
void AddCameraModel::startAttempt() {
    CameraCandidate candidate;
    std::string username = toUtf8(username_);
    std::string password = toUtf8(password_);
    if (selectedUsesONVIF()) {
        candidate = selected_->candidate;
    } else {
        if (auto split = splitAddressCredentials(toUtf8(address_))) {
            address_ = fromUtf8(split->address);
            // A typed user name wins over the one in the address. The address's password is taken
            // just along with its user name, and if none was typed: with "a" typed and "u:p@" in
            // the address, the login is "a" with whatever password was typed, not "p".
            if (username.empty() && split->username) {
                username = *split->username;
                username_ = fromUtf8(username);
                if (password.empty()) password = split->password.value_or("");
            }
        }
        // A login in the substream address is dropped; the attempt carries one login for both
        // streams.
        if (auto split = splitAddressCredentials(toUtf8(subAddress_))) subAddress_ = fromUtf8(split->address);
        candidate = CameraCandidate::manual(toUtf8(address_), toUtf8(subAddress_));
    }
    std::string name(text::trimWhitespaceAndNewlines(toUtf8(name_)));
    if (name.empty()) name = toUtf8(QCoreApplication::translate("AddCameraView", "Camera"));

    // The form gives up the password here and the attempt keeps its own copy, so trying again
    // after a failure means typing it again, while address and user name stay.
    password_.clear();
    steps_.clear();
    notices_.clear();
    problem_.reset();
    copied_ = false;
    activeStep_ = S::reach;
    // Raised before the spawn because addCamera() reads attempt_ as its own number; an older
    // coroutine then no longer matches.
    ++attempt_;
    attemptRunning_ = true;
    adding_ = Task::spawn(main_, [this, candidate = std::move(candidate), name = std::move(name),
                                  username = std::move(username), password = std::move(password)]() mutable {
        return addCamera(std::move(candidate), std::move(name), std::move(username), std::move(password));
    });
    Q_EMIT formChanged();
    Q_EMIT attemptChanged();
}

// Two coroutines share the work: this one awaits the engine's answer, while reader applies
// progress from a stream that the engine's callback fills. Then the stream is finished, the reader
// waited for, and the outcome stored. A cancelled attempt shows no problem, yet a camera that was
// stored is still announced.
asio::awaitable<void> AddCameraModel::addCamera(CameraCandidate candidate, std::string name,
                                                std::string username, std::string password) {
    QPointer<AddCameraModel> self(this);
    const auto attempt = attempt_;
    // Keeps the engine alive across the wait, even if the model is deleted.
    auto engine = engine_;
    auto made = AsyncStream<DiagnosticUpdate>::make();
    auto continuation = made.continuation;
    auto updates = std::make_shared<AsyncStream<DiagnosticUpdate>>(std::move(made.stream));
    // Progress arrives from the engine's own executor; it is applied here, in order.
    Task reader = Task::spawn(main_, [self, updates, attempt]() -> asio::awaitable<void> {
        for (;;) {
            std::optional<DiagnosticUpdate> update;
            try {
                update = co_await updates->next();
            } catch (const boost::system::system_error&) {
                co_return;
            }
            if (!update || !self || self->attempt_ != attempt) co_return;
            switch (update->kind) {
                case DiagnosticUpdate::Kind::running:
                    self->activeStep_ = update->stage;
                    break;
                case DiagnosticUpdate::Kind::passed:
                    // activeStep_ may still name this stage; stageIndicator() tests passed first,
                    // so the row shows as passed.
                    self->steps_.insert(update->stage);
                    break;
                case DiagnosticUpdate::Kind::noticed:
                    if (update->notice) self->notices_.insert(*update->notice);
                    break;
            }
            Q_EMIT self->attemptChanged();
        }
    });

    std::optional<CameraSnapshot> snapshot;
    std::optional<DiagnosticProblem> failure;
    // Named before the co_await: g++ 12 destroys a lambda built inside one twice.
    CameraManaging::Progress progress = [continuation](const DiagnosticUpdate& update) {
        (void)continuation.yield(update);
    };
    try {
        snapshot = co_await engine->addCamera(std::move(candidate), std::move(name), std::move(username),
                                              std::move(password), std::move(progress));
    } catch (const DiagnosticProblemError& error) {
        failure = error.problem();
    } catch (...) {
        // A cancellation can also end up here; the test of cancelled below keeps it from being
        // shown as a problem.
        failure = P::unexpected;
    }
    // An engine that keeps the callback cannot hold the outcome back: the stream ends here.
    continuation.finish();
    const auto state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = isCancelled(state);
    if (!cancelled) {
        try {
            // Lets the reader apply updates still queued. Without this, a late running update
            // could set activeStep_ again after the reset below, since attempt_ still matches. It
            // needs finish() first, or the reader would go on waiting for more.
            co_await reader.join();
        } catch (const boost::system::system_error&) {
        }
    } else {
        // No waiting here: by default Asio throws from the next co_await of a cancelled coroutine,
        // which could skip the report of a stored camera.
        reader.cancel();
    }
    if (!self || self->attempt_ != attempt) co_return;
    // A camera the engine stored is reported even when the pane is going away.
    if (snapshot) {
        address_.clear();
        subAddress_.clear();
        username_.clear();
        saved_ = *snapshot;
        if (added_) added_(*snapshot);
        Q_EMIT cameraAdded(fromUtf8(snapshot->id.toString()), fromUtf8(snapshot->name));
        // A slot on cameraAdded may have deleted the model.
        if (!self) co_return;
    } else if (!cancelled) {
        problem_ = failure.value_or(P::unexpected);
    }
    activeStep_.reset();
    attemptRunning_ = false;
    Q_EMIT formChanged();
    Q_EMIT attemptChanged();
}

QVariantList AddCameraModel::stageRows() const {
    QVariantList rows;
    const QLocale locale;
    for (const auto stage : allDiagnosticStages) {
        QVariantMap row;
        row["title"] = stageTitle(stage);
        switch (stageIndicator(stage, problem_, steps_, activeStep_)) {
            case StageIndicator::failed:
                row["indicator"] = QStringLiteral("failed");
                break;
            case StageIndicator::passed:
                row["indicator"] = QStringLiteral("passed");
                break;
            case StageIndicator::active:
                row["indicator"] = QStringLiteral("active");
                break;
            case StageIndicator::number:
                row["indicator"] = QStringLiteral("number");
                break;
        }
        // Raw value 0 shows as 1, in the locale's own digits.
        row["number"] = locale.toString(rawValue(stage) + 1);
        rows.push_back(row);
    }
    return rows;
}

// The untranslated raw name, the same one technicalLog() writes, so it does not vary with the
// language as problemText() does.
QString AddCameraModel::problemName() const {
    if (!problem_) return {};
    const auto raw = rawValue(*problem_);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString AddCameraModel::problemText() const {
    return problem_ ? problemMessage(*problem_) : QString();
}

QString AddCameraModel::savedId() const {
    return saved_ ? fromUtf8(saved_->id.toString()) : QString();
}

// Does nothing unless a problem is set. copied_ then holds until the next attempt or selection
// resets it.
void AddCameraModel::copyTechnicalLog() {
    if (!problem_) return;
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(fromUtf8(technicalLog(steps_, *problem_, notices_)));
    copied_ = true;
    Q_EMIT attemptChanged();
}

void AddCameraModel::askToTrustCertificate() {
    if (!offersCertificateTrust()) return;
    confirmingCertificate_ = true;
    Q_EMIT attemptChanged();
}

// Hands the decision to the engine and wipes the failed result, but starts no attempt: that takes
// another connectCamera() or submit(), and startAttempt() has emptied the password field.
void AddCameraModel::trustNewCertificate() {
    confirmingCertificate_ = false;
    engine_->trustNewCertificate();
    problem_.reset();
    steps_.clear();
    notices_.clear();
    Q_EMIT attemptChanged();
}

void AddCameraModel::dismissCertificateDialog() {
    if (!confirmingCertificate_) return;
    confirmingCertificate_ = false;
    Q_EMIT attemptChanged();
}

void AddCameraModel::viewLive() {
    if (!saved_) return;
    // Copied because showLive_ may lead to select(), which resets saved_ before the signal needs
    // the id.
    const auto id = saved_->id;
    if (showLive_) showLive_(id);
    Q_EMIT showLiveRequested(fromUtf8(id.toString()));
}

// Cancels both tasks but resets no state itself. If the engine stored the camera before the cancel
// took effect, addCamera() still reports it as long as the model exists.
void AddCameraModel::close() {
    adding_.cancel();
    discovery_.cancel();
}

}  // namespace zt::app
