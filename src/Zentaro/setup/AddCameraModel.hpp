// The add-camera pane's state and rules: discovery of cameras, the connection form,
// the four checked stages and what to tell the user when one fails. The QML view
// only binds to it; every engine call goes through CameraManaging.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTEngine/discovery/DiagnosticStage.hpp"
#include "ZTEngine/discovery/DiagnosticUpdate.hpp"
#include "ZTEngine/discovery/DiscoveredCamera.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt::app {

// What a stage row shows, first matching rule wins.
enum class StageIndicator { failed, passed, active, number };

// The stage whose row turns red for a problem.
DiagnosticStage failingStage(DiagnosticProblem problem);
// The one sentence shown for a problem (English; the key of its translations).
QString problemMessage(DiagnosticProblem problem);
QString stageTitle(DiagnosticStage stage);
StageIndicator stageIndicator(DiagnosticStage stage, std::optional<DiagnosticProblem> problem,
                              const std::set<DiagnosticStage>& passed, std::optional<DiagnosticStage> active);
// "Zentaro\ncompleted=[0, 1]\nproblem=authRejected", then a line per notice of the check
// ("sign-in sent unencrypted (Basic over RTSP)"): no address, name or credential.
std::string technicalLog(const std::set<DiagnosticStage>& passed, DiagnosticProblem problem,
                         const std::set<DiagnosticNotice>& notices = {});

// An address typed with "user:password@" in it. The sign-in it carries is moved into
// the form's fields and the address keeps only the rest, so a password never stays
// on screen in the address field and the user sees which user name is sent.
struct AddressCredentials {
    std::string address;  // the address without the user information
    std::optional<std::string> username;
    std::optional<std::string> password;
};
// No value when the text carries no user information.
std::optional<AddressCredentials> splitAddressCredentials(std::string_view address);

// The found cameras of the current run, in arrival order, one per id.
class AddCameraDeviceList : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
  public:
    enum Role { titleRole = Qt::UserRole + 1, hostRole, idRole, usesONVIFRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // False when a camera with the same id is already listed (the first report wins).
    bool append(DiscoveredCamera camera);
    void clear();
    const std::vector<DiscoveredCamera>& cameras() const { return cameras_; }

  private:
    std::vector<DiscoveredCamera> cameras_;
};

class AddCameraModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // Discovery column
    Q_PROPERTY(DiscoveryState discoveryState READ discoveryState NOTIFY discoveryChanged)
    Q_PROPERTY(bool denied READ denied NOTIFY discoveryChanged)
    Q_PROPERTY(bool showsNoCameras READ showsNoCameras NOTIFY discoveryChanged)
    Q_PROPERTY(zt::app::AddCameraDeviceList* devices READ devices CONSTANT)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY discoveryChanged)
    // Connection card
    Q_PROPERTY(bool editing READ editing NOTIFY formChanged)
    Q_PROPERTY(bool showsAddressFields READ showsAddressFields NOTIFY formChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY formChanged)
    Q_PROPERTY(QString subAddress READ subAddress WRITE setSubAddress NOTIFY formChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool adding READ adding NOTIFY attemptChanged)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY formChanged)
    Q_PROPERTY(QVariantList stageRows READ stageRows NOTIFY attemptChanged)
    Q_PROPERTY(QString problem READ problemName NOTIFY attemptChanged)
    Q_PROPERTY(QString problemMessage READ problemText NOTIFY attemptChanged)
    Q_PROPERTY(bool offersCertificateTrust READ offersCertificateTrust NOTIFY attemptChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY attemptChanged)
    Q_PROPERTY(bool confirmingCertificate READ confirmingCertificate NOTIFY attemptChanged)
    Q_PROPERTY(bool saved READ isSaved NOTIFY attemptChanged)
    Q_PROPERTY(QString savedId READ savedId NOTIFY attemptChanged)

  public:
    // Where the search for cameras on the network stands.
    enum class DiscoveryState { NotStarted, Scanning, Finished };
    Q_ENUM(DiscoveryState)

    using Added = std::function<void(const CameraSnapshot&)>;
    using ShowLive = std::function<void(const UUID&)>;

    AddCameraModel(std::shared_ptr<CameraManaging> engine, MainQueue main, QObject* parent = nullptr);
    // Cancels the running attempt and discovery: nothing is stored for an attempt
    // whose checks had not ended.
    ~AddCameraModel() override;

    void setAdded(Added added) { added_ = std::move(added); }
    void setShowLive(ShowLive showLive) { showLive_ = std::move(showLive); }

    DiscoveryState discoveryState() const;
    bool denied() const { return denied_; }
    bool showsNoCameras() const;
    AddCameraDeviceList* devices() { return &devices_; }
    int deviceCount() const { return devices_.rowCount(); }
    const std::vector<DiscoveredCamera>& deviceList() const { return devices_.cameras(); }
    bool scanning() const { return scanning_; }

    bool editing() const { return editing_; }
    bool showsAddressFields() const { return !selectedUsesONVIF(); }
    QString name() const { return name_; }
    QString address() const { return address_; }
    QString subAddress() const { return subAddress_; }
    QString username() const { return username_; }
    QString password() const { return password_; }
    void setName(const QString& v);
    void setAddress(const QString& v);
    void setSubAddress(const QString& v);
    void setUsername(const QString& v);
    void setPassword(const QString& v);
    bool adding() const { return attemptRunning_; }
    bool connectEnabled() const;
    QVariantList stageRows() const;
    QString problemName() const;
    QString problemText() const;
    bool offersCertificateTrust() const { return problem_ == DiagnosticProblem::certificateChanged; }
    bool copied() const { return copied_; }
    bool confirmingCertificate() const { return confirmingCertificate_; }
    bool isSaved() const { return saved_.has_value(); }
    QString savedId() const;

    std::optional<DiagnosticProblem> problem() const { return problem_; }
    const std::set<DiagnosticStage>& steps() const { return steps_; }
    // What the current attempt's check reported beside its steps.
    const std::set<DiagnosticNotice>& notices() const { return notices_; }
    std::optional<DiagnosticStage> activeStep() const { return activeStep_; }
    const std::optional<CameraSnapshot>& savedCamera() const { return saved_; }

    // "Find Cameras" and "Scan Again".
    Q_INVOKABLE void scan();
    // A row's "Connect" (its index in devices) or, with -1, "Enter an RTSP address instead…".
    Q_INVOKABLE void select(int device);
    // "Connect": only when connectEnabled.
    Q_INVOKABLE void connectCamera();
    // Return in a field of the form: only the running attempt stops it.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void copyTechnicalLog();
    Q_INVOKABLE void askToTrustCertificate();
    Q_INVOKABLE void trustNewCertificate();
    Q_INVOKABLE void dismissCertificateDialog();
    Q_INVOKABLE void viewLive();
    // The pane went away: the attempt and the discovery end, nothing is reported.
    Q_INVOKABLE void close();

  Q_SIGNALS:
    void discoveryChanged();
    void formChanged();
    void attemptChanged();
    void cameraAdded(const QString& id, const QString& name);
    void showLiveRequested(const QString& id);

  private:
    bool selectedUsesONVIF() const { return selected_ && selected_->usesONVIF; }
    void startAttempt();
    asio::awaitable<void> discover(std::uint64_t run);
    asio::awaitable<void> addCamera(CameraCandidate candidate, std::string name, std::string username,
                                    std::string password);

    std::shared_ptr<CameraManaging> engine_;
    MainQueue main_;
    Added added_;
    ShowLive showLive_;

    std::uint64_t scanRun_ = 0;  // 0: no scan asked for yet
    bool scanning_ = false;
    bool denied_ = false;
    AddCameraDeviceList devices_;
    Task discovery_;

    std::optional<DiscoveredCamera> selected_;
    bool editing_ = false;
    QString address_;
    QString subAddress_;
    QString name_;
    QString username_;
    QString password_;
    std::set<DiagnosticStage> steps_;
    std::set<DiagnosticNotice> notices_;
    std::optional<DiagnosticStage> activeStep_;
    std::optional<DiagnosticProblem> problem_;
    std::optional<CameraSnapshot> saved_;
    Task adding_;
    bool attemptRunning_ = false;  // not the handle: an attempt may end before spawn returns
    std::uint64_t attempt_ = 0;
    bool copied_ = false;
    bool confirmingCertificate_ = false;
};

}  // namespace zt::app
