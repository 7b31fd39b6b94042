// The add-camera pane's rules against a scripted engine: the problem table, the
// stage rows, the technical log, both state machines and the credential handling
// of typed addresses.
#include "Zentaro/setup/AddCameraModel.hpp"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>

#include "ZTUI/QtMainQueue.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using P = DiagnosticProblem;
using S = DiagnosticStage;
using I = StageIndicator;
using test::FakeEngineClient;
using Outcome = FakeEngineClient::AddOutcome;

// MARK: Tables

struct ProblemRow {
    P problem;
    S stage;
    const char* message;
};

const ProblemRow problemTable[] = {
    {P::invalidAddress, S::reach,
     "Enter a valid RTSP or RTSPS address. Use the same host for the main stream and substream."},
    {P::hostUnreachable, S::reach,
     "The camera could not be reached. Check its power, address, and Wi-Fi or Ethernet connection."},
    {P::portClosed, S::reach,
     "The camera refused the connection. Check the port and enable RTSP or ONVIF on the camera."},
    {P::localNetworkDenied, S::reach,
     "Allow Zentaro in system settings → Privacy & Security → Local Network."},
    {P::timeout, S::reach, "The camera did not answer in time. Check the network connection and try again."},
    {P::authRejected, S::signIn, "The camera rejected the login. Check the camera’s username and password."},
    {P::authMethodUnsupported, S::signIn,
     "The camera requires an unsupported sign-in method. Enable Digest or use a secure camera address."},
    {P::accountLocked, S::signIn,
     "The camera locked this account. Wait for it to unlock or reset the account in the camera’s settings."},
    {P::tapoCameraAccountRequired, S::signIn,
     "Use the Camera Account from Tapo’s advanced camera settings. Your TP-Link login is separate."},
    {P::noProfiles, S::streams,
     "The camera reported no video profiles. Enable a video stream in its settings."},
    {P::rtspDisabled, S::streams,
     "The camera did not provide an RTSP stream. Enable RTSP and check the stream address."},
    {P::unsupportedCodec, S::streams,
     "The camera’s video format is unsupported. Choose H.264 or H.265 in its settings."},
    {P::tooManySessions, S::streams,
     "The camera has reached its connection limit. Close other apps viewing it and try again."},
    {P::certificateChanged, S::streams, "The camera’s certificate has changed."},
    {P::secureConnectionFailed, S::streams, "Could not verify the camera’s secure connection."},
    {P::portExpectsRTSPS, S::streams, "This port expects RTSPS: use an rtsps:// address."},
    {P::portWithoutTLS, S::streams, "The camera does not speak TLS on this port: use an rtsp:// address."},
    {P::noKeyframe, S::firstFrame,
     "The camera sent no complete picture. Set its keyframe interval to one or two seconds."},
    {P::decoderError, S::firstFrame,
     "The video could not be decoded. Check the camera’s encoder settings and try another stream."},
    {P::badParameterSets, S::firstFrame,
     "The stream omitted or damaged its video parameters. Restart the stream or change its encoding "
     "settings."},
    {P::keychain, S::firstFrame,
     "Zentaro could not access the keyring. Unlock your login keyring and try again."},
    {P::alreadyAdded, S::reach, "This stream is already in your camera list."},
    {P::unexpected, S::streams,
     "The camera could not be configured. Check the address or enter the RTSP stream manually."},
};

TEST(AddCameraRulesTest, EveryProblemNamesItsFailingStageAndItsMessage) {
    ASSERT_EQ(std::size(problemTable), allDiagnosticProblems().size());
    for (std::size_t i = 0; i < std::size(problemTable); ++i) {
        const auto& row = problemTable[i];
        SCOPED_TRACE(std::string(rawValue(row.problem)));
        EXPECT_EQ(row.problem, allDiagnosticProblems()[i]);  // the table is in case order
        EXPECT_EQ(failingStage(row.problem), row.stage);
        EXPECT_EQ(problemMessage(row.problem), QString::fromUtf8(row.message));
    }
}

TEST(AddCameraRulesTest, StageIndicatorsFollowTheirPrecedence) {
    struct Case {
        const char* what;
        std::optional<P> problem;
        std::set<S> passed;
        std::optional<S> active;
        std::array<I, 4> expected;
    };
    const Case cases[] = {
        {"before any attempt", {}, {}, {}, {I::number, I::number, I::number, I::number}},
        {"just started", {}, {}, S::reach, {I::active, I::number, I::number, I::number}},
        {"a passed stage ticks although it is still the active one",
         {},
         {S::reach},
         S::reach,
         {I::passed, I::number, I::number, I::number}},
        {"sign-in refused after reach",
         P::authRejected,
         {S::reach},
         {},
         {I::passed, I::failed, I::number, I::number}},
        {"keychain after four ticks",
         P::keychain,
         {S::reach, S::signIn, S::streams, S::firstFrame},
         {},
         {I::passed, I::passed, I::passed, I::failed}},
        {"already added is red on reach even after it passed",
         P::alreadyAdded,
         {S::reach, S::signIn},
         S::streams,
         {I::failed, I::passed, I::active, I::number}},
        {"certificate change",
         P::certificateChanged,
         {S::reach, S::signIn},
         {},
         {I::passed, I::passed, I::failed, I::number}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto stage : allDiagnosticStages) {
            EXPECT_EQ(stageIndicator(stage, c.problem, c.passed, c.active),
                      c.expected[static_cast<std::size_t>(rawValue(stage))])
                << "stage " << rawValue(stage);
        }
    }
}

TEST(AddCameraRulesTest, TheTechnicalLogListsPassedStagesInOrderAndTheProblem) {
    struct Case {
        std::set<S> passed;
        P problem;
        const char* expected;
    };
    const Case cases[] = {
        {{S::reach, S::signIn}, P::authRejected, "Zentaro\ncompleted=[0, 1]\nproblem=authRejected"},
        {{}, P::hostUnreachable, "Zentaro\ncompleted=[]\nproblem=hostUnreachable"},
        {{S::firstFrame, S::reach, S::streams, S::signIn},
         P::keychain,
         "Zentaro\ncompleted=[0, 1, 2, 3]\nproblem=keychain"},
        {{S::streams}, P::unexpected, "Zentaro\ncompleted=[2]\nproblem=unexpected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(technicalLog(c.passed, c.problem), c.expected);
    }
    EXPECT_EQ(technicalLog({S::reach}, P::authRejected, {DiagnosticNotice::signInUnencrypted}),
              "Zentaro\ncompleted=[0]\nproblem=authRejected\nsign-in sent unencrypted (Basic over RTSP)");
}

TEST(AddCameraRulesTest, CredentialsInAnAddressAreSplitOffAndTheRestKept) {
    struct Case {
        const char* address;
        std::optional<AddressCredentials> expected;
    };
    const Case cases[] = {
        {"rtsp://cam.local/stream", std::nullopt},
        {"rtsp://admin:s3cret@cam.local:8554/live?ch=1",
         AddressCredentials{"rtsp://cam.local:8554/live?ch=1", "admin", "s3cret"}},
        {"rtsps://viewer@10.0.0.5/", AddressCredentials{"rtsps://10.0.0.5/", "viewer", std::nullopt}},
        // An unescaped "@" in the password, as people type it.
        {"rtsp://admin:p@ss@cam.local/h264", AddressCredentials{"rtsp://cam.local/h264", "admin", "p@ss"}},
        {"rtsp://user:pw@[fe80::1]:554/x", AddressCredentials{"rtsp://[fe80::1]/x", "user", "pw"}},
        // Another scheme: the engine refuses it, but the secret still leaves the field.
        {"http://root:toor@cam.local/onvif", AddressCredentials{"http://cam.local/onvif", "root", "toor"}},
        {"not an address@all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto split = splitAddressCredentials(c.address);
        ASSERT_EQ(split.has_value(), c.expected.has_value());
        if (!split) continue;
        EXPECT_EQ(split->address, c.expected->address);
        EXPECT_EQ(split->username, c.expected->username);
        EXPECT_EQ(split->password, c.expected->password);
    }
}

// MARK: The pane over a scripted engine

DiscoveredCamera onvifCamera(std::string host, std::optional<std::string> name,
                             std::optional<std::string> model) {
    DiscoveredCamera c;
    c.id = host;
    c.host = host;
    c.name = std::move(name);
    c.model = std::move(model);
    c.usesONVIF = true;
    c.candidate = CameraCandidate::onvif(URL("http://" + host + "/onvif/device_service"), c.model);
    return c;
}

DiscoveredCamera rtspCamera(std::string host) {
    DiscoveredCamera c;
    c.id = host;
    c.host = host;
    c.candidate = CameraCandidate::manual("rtsp://" + host + "/");
    return c;
}

class AddCameraModelTest : public ::testing::Test {
  protected:
    AddCameraModelTest() {
        model->setAdded([this](const CameraSnapshot& s) { added.push_back(s); });
        model->setShowLive([this](const UUID& id) { shown.push_back(id); });
    }

    ~AddCameraModelTest() override {
        model.reset();
        drain();
    }

    void drain() {
        // Everything posted so far, and what that posts in turn.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    void attemptEnds() {
        ASSERT_TRUE(test::processEventsUntil([&] { return !model->adding(); }));
    }
    void startManual(const QString& address) {
        model->select(-1);
        model->setAddress(address);
        model->connectCamera();
        ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    }

    ui::QtExecutionContext context;
    MainQueue main = context.mainQueue();
    std::shared_ptr<FakeEngineClient> engine = std::make_shared<FakeEngineClient>();
    std::vector<CameraSnapshot> added;
    std::vector<UUID> shown;
    std::unique_ptr<AddCameraModel> model = std::make_unique<AddCameraModel>(engine, main);
    test::CheckedModel checked{model->devices()};
};

TEST_F(AddCameraModelTest, NothingIsLookedForUntilTheUserAsks) {
    drain();
    EXPECT_EQ(model->discoveryState(), AddCameraModel::DiscoveryState::NotStarted);
    EXPECT_TRUE(engine->discoveries.empty());
    EXPECT_FALSE(model->editing());
    EXPECT_FALSE(model->showsNoCameras());
}

TEST_F(AddCameraModelTest, ADiscoveryRunListsEachHostOnceWithItsFirstReport) {
    model->scan();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 1; }));
    EXPECT_EQ(model->discoveryState(), AddCameraModel::DiscoveryState::Scanning);
    auto& run = engine->discoveries[0];
    run.yield(DiscoveryUpdate::camera(onvifCamera("10.0.0.2", "Porch", "PX-1")));
    run.yield(DiscoveryUpdate::camera(rtspCamera("10.0.0.3")));
    run.yield(DiscoveryUpdate::camera(onvifCamera("10.0.0.2", "Later name", "PX-2")));
    run.yield(DiscoveryUpdate::localNetworkDenied());
    ASSERT_TRUE(test::processEventsUntil([&] { return model->denied(); }));
    EXPECT_EQ(model->discoveryState(),
              AddCameraModel::DiscoveryState::Scanning);  // denial does not end the run
    run.finish();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model->discoveryState() == AddCameraModel::DiscoveryState::Finished; }));
    ASSERT_EQ(model->deviceList().size(), 2u);
    EXPECT_EQ(model->deviceList()[0].name, "Porch");
    EXPECT_EQ(model->deviceList()[1].id, "10.0.0.3");
    EXPECT_FALSE(model->showsNoCameras());
    AddCameraDeviceList* list = model->devices();
    EXPECT_EQ(list->data(list->index(0), AddCameraDeviceList::titleRole).toString(), "Porch");
    EXPECT_EQ(list->data(list->index(1), AddCameraDeviceList::titleRole).toString(), "10.0.0.3");
}

TEST_F(AddCameraModelTest, AnEmptyRunSaysSoUnlessAccessWasDenied) {
    for (const bool denied : {false, true}) {
        SCOPED_TRACE(denied);
        model->scan();
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return !engine->discoveries.back().isTerminated() && model->scanning(); }));
        if (denied) engine->discoveries.back().yield(DiscoveryUpdate::localNetworkDenied());
        engine->discoveries.back().finish();
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return model->discoveryState() == AddCameraModel::DiscoveryState::Finished; }));
        EXPECT_EQ(model->denied(), denied);
        EXPECT_EQ(model->showsNoCameras(), !denied);
    }
}

TEST_F(AddCameraModelTest, ScanAgainClearsTheListAndTheDenialAndIgnoresTheOldRun) {
    model->scan();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 1; }));
    engine->discoveries[0].yield(DiscoveryUpdate::camera(rtspCamera("10.0.0.9")));
    engine->discoveries[0].yield(DiscoveryUpdate::localNetworkDenied());
    ASSERT_TRUE(test::processEventsUntil([&] { return model->denied() && model->deviceCount() == 1; }));

    model->scan();
    EXPECT_EQ(model->deviceCount(), 0);
    EXPECT_FALSE(model->denied());
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 2; }));
    // The first run was cancelled: its consumer let go, so late reports go nowhere.
    drain();
    EXPECT_TRUE(engine->discoveries[0].isTerminated());
    engine->discoveries[0].yield(DiscoveryUpdate::camera(rtspCamera("10.0.0.10")));
    engine->discoveries[1].yield(DiscoveryUpdate::camera(rtspCamera("10.0.0.11")));
    ASSERT_TRUE(test::processEventsUntil([&] { return model->deviceCount() == 1; }));
    drain();
    EXPECT_EQ(model->deviceList()[0].id, "10.0.0.11");
    EXPECT_EQ(model->discoveryState(), AddCameraModel::DiscoveryState::Scanning);
}

TEST_F(AddCameraModelTest, FiveHundredReportsWithRepeatsKeepOneRowPerHost) {
    model->scan();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 1; }));
    for (int i = 0; i < 500; ++i) {
        engine->discoveries[0].yield(
            DiscoveryUpdate::camera(rtspCamera("10.1." + std::to_string(i % 250) + ".1")));
    }
    engine->discoveries[0].finish();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model->discoveryState() == AddCameraModel::DiscoveryState::Finished; }));
    ASSERT_EQ(model->deviceCount(), 250);
    EXPECT_EQ(model->deviceList()[249].id, "10.1.249.1");
}

TEST_F(AddCameraModelTest, ChoosingACameraFillsTheFormWithoutContactingIt) {
    struct Case {
        DiscoveredCamera camera;
        const char* name;
        const char* address;
        bool addressFields;
    };
    const Case cases[] = {
        {onvifCamera("10.0.0.2", "Porch", "PX-1"), "Porch", "", false},
        {onvifCamera("10.0.0.4", std::nullopt, "PX-1"), "PX-1", "", false},
        {onvifCamera("10.0.0.5", std::nullopt, std::nullopt), "", "", false},
        {rtspCamera("10.0.0.3:8554"), "", "rtsp://10.0.0.3:8554/", true},
    };
    model->scan();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 1; }));
    for (const auto& c : cases) engine->discoveries[0].yield(DiscoveryUpdate::camera(c.camera));
    ASSERT_TRUE(test::processEventsUntil([&] { return model->deviceCount() == 4; }));
    for (int i = 0; i < 4; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.camera.host);
        model->setSubAddress("rtsp://left/over");
        model->setUsername("left");
        model->setPassword("over");
        model->select(i);
        EXPECT_TRUE(model->editing());
        EXPECT_EQ(model->name(), c.name);
        EXPECT_EQ(model->address(), c.address);
        EXPECT_EQ(model->subAddress(), "");
        EXPECT_EQ(model->username(), "");
        EXPECT_EQ(model->password(), "");
        EXPECT_EQ(model->showsAddressFields(), c.addressFields);
        // An ONVIF camera brings its own addresses: Connect is on with none typed.
        EXPECT_TRUE(model->connectEnabled());
    }
    EXPECT_TRUE(engine->adds.empty());
}

TEST_F(AddCameraModelTest, ASpacesOnlyAddressDisablesConnectButReturnStillSubmitsItAsTyped) {
    model->select(-1);
    model->setAddress("   \t ");
    model->setName("  \n ");
    EXPECT_FALSE(model->connectEnabled());
    model->connectCamera();
    drain();
    EXPECT_TRUE(engine->adds.empty());

    model->submit();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->adds.size() == 1; }));
    EXPECT_EQ(engine->adds[0].candidate, CameraCandidate::manual("   \t ", std::string()));
    EXPECT_EQ(engine->adds[0].name, "Camera");
    engine->finishAdd(Outcome::failing(P::invalidAddress));
    attemptEnds();
    EXPECT_EQ(model->problem(), P::invalidAddress);
    EXPECT_EQ(model->address(), "   \t ");  // the form keeps what was typed
}

TEST_F(AddCameraModelTest, NamesAreTrimmedAndOtherwiseSentAsTyped) {
    const char* names[][2] = {
        {"", "Camera"},
        {"  Front door  ", "Front door"},
        {"\xF0\x9F\x93\xB7 Garage \xF0\x9F\x9A\x97", "\xF0\x9F\x93\xB7 Garage \xF0\x9F\x9A\x97"},
        {"\xD7\x97\xD7\xA0\xD7\x99\xD7\x94 \xE2\x80\x8F", "\xD7\x97\xD7\xA0\xD7\x99\xD7\x94 \xE2\x80\x8F"},
    };
    for (const auto& [typed, sent] : names) {
        model->select(-1);
        model->setName(QString::fromUtf8(typed));
        model->setAddress("rtsp://cam.local/");
        model->connectCamera();
        ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
        EXPECT_EQ(engine->adds.back().name, sent);
        engine->finishAdd(Outcome::failing(P::timeout));
        attemptEnds();
    }
}

TEST_F(AddCameraModelTest, ProgressIsAppliedInOrderBeforeTheOutcomeAndTheLogIsCopied) {
    startManual("rtsp://cam.local/");
    EXPECT_EQ(model->activeStep(), S::reach);  // before the engine reports anything
    EXPECT_EQ(model->password(), "");
    EXPECT_FALSE(model->connectEnabled());
    engine->finishAdd(Outcome::failing(
        P::authRejected, {DiagnosticUpdate::running(S::reach), DiagnosticUpdate::passed(S::reach),
                          DiagnosticUpdate::running(S::signIn), DiagnosticUpdate::passed(S::signIn),
                          DiagnosticUpdate::running(S::streams)}));
    bool sawOutcomeEarly = false;
    QObject::connect(model.get(), &AddCameraModel::attemptChanged, [&] {
        if (model->problem() && model->steps().size() != 2) sawOutcomeEarly = true;
    });
    attemptEnds();
    EXPECT_FALSE(sawOutcomeEarly);
    EXPECT_EQ(model->problem(), P::authRejected);
    EXPECT_EQ(model->steps(), (std::set<S>{S::reach, S::signIn}));
    EXPECT_EQ(model->activeStep(), std::nullopt);
    EXPECT_EQ(model->problemText(), problemMessage(P::authRejected));
    EXPECT_FALSE(model->offersCertificateTrust());

    EXPECT_FALSE(model->copied());
    model->copyTechnicalLog();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Zentaro\ncompleted=[0, 1]\nproblem=authRejected");
    EXPECT_TRUE(model->copied());
    // The next attempt starts with the button reading "Copy Technical Log" again.
    model->connectCamera();
    EXPECT_FALSE(model->copied());
    EXPECT_EQ(model->problem(), std::nullopt);
    EXPECT_TRUE(model->steps().empty());
}

// A camera signed in to with Basic over plain RTSP: the pane keeps what the check told,
// puts it in the technical log, and forgets it when the next attempt starts.
TEST_F(AddCameraModelTest, AnUnencryptedSignInIsKeptForTheAttemptAndLogged) {
    const auto notice = DiagnosticUpdate::noticed(S::signIn, DiagnosticNotice::signInUnencrypted);
    startManual("rtsp://cam.local/");
    engine->finishAdd(Outcome::failing(
        P::rtspDisabled, {DiagnosticUpdate::running(S::reach), DiagnosticUpdate::passed(S::reach),
                          DiagnosticUpdate::running(S::signIn), notice}));
    attemptEnds();
    EXPECT_EQ(model->steps(), (std::set<S>{S::reach}));
    EXPECT_EQ(model->notices(), (std::set<DiagnosticNotice>{DiagnosticNotice::signInUnencrypted}));
    model->copyTechnicalLog();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Zentaro\ncompleted=[0]\nproblem=rtspDisabled\nsign-in sent unencrypted (Basic over RTSP)");

    model->connectCamera();
    EXPECT_TRUE(model->notices().empty());
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    engine->finishAdd(Outcome::failing(P::rtspDisabled, {DiagnosticUpdate::running(S::reach)}));
    attemptEnds();
    model->copyTechnicalLog();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Zentaro\ncompleted=[]\nproblem=rtspDisabled");
}

TEST_F(AddCameraModelTest, AProgressCallbackKeptByTheEngineCannotHoldBackOrFollowTheOutcome) {
    startManual("rtsp://cam.local/");
    engine->finishAdd(Outcome::failing(P::hostUnreachable, {DiagnosticUpdate::running(S::reach)}, true));
    attemptEnds();
    ASSERT_TRUE(engine->keptProgress);
    engine->keptProgress(DiagnosticUpdate::passed(S::reach));
    engine->keptProgress(DiagnosticUpdate::running(S::signIn));
    drain();
    EXPECT_TRUE(model->steps().empty());
    EXPECT_EQ(model->activeStep(), std::nullopt);
    EXPECT_EQ(model->problem(), P::hostUnreachable);
}

TEST_F(AddCameraModelTest, AnErrorThatIsNoDiagnosticProblemShowsUnexpected) {
    startManual("rtsp://cam.local/");
    engine->finishAdd(Outcome::otherFailure());
    attemptEnds();
    EXPECT_EQ(model->problem(), P::unexpected);
    EXPECT_EQ(failingStage(*model->problem()), S::streams);
}

TEST_F(AddCameraModelTest, OnlyOneAttemptRunsWhateverIsPressed) {
    startManual("rtsp://cam.local/");
    model->connectCamera();
    model->submit();
    model->select(-1);  // "Enter an RTSP address instead…" is disabled too
    drain();
    EXPECT_EQ(engine->adds.size(), 1u);
    EXPECT_EQ(model->activeStep(), S::reach);
    engine->finishAdd(Outcome::failing(P::timeout));
    attemptEnds();
}

TEST_F(AddCameraModelTest, ASuccessShowsTheResultReportsTheCameraOnceAndOffersItLive) {
    model->select(-1);
    model->setName("Yard");
    model->setAddress("rtsp://cam.local/main");
    model->setSubAddress("rtsp://cam.local/sub");
    model->setUsername("viewer");
    model->setPassword("pw");
    model->connectCamera();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    EXPECT_EQ(engine->adds[0].candidate,
              CameraCandidate::manual("rtsp://cam.local/main", "rtsp://cam.local/sub"));
    EXPECT_EQ(engine->adds[0].username, "viewer");
    EXPECT_EQ(engine->adds[0].password, "pw");
    const CameraSnapshot snapshot{UUID::random(), "Yard"};
    std::vector<DiagnosticUpdate> all;
    for (const auto s : allDiagnosticStages) {
        all.push_back(DiagnosticUpdate::running(s));
        all.push_back(DiagnosticUpdate::passed(s));
    }
    engine->finishAdd(Outcome::succeeding(snapshot, all));
    attemptEnds();
    EXPECT_TRUE(model->isSaved());
    EXPECT_EQ(added, std::vector<CameraSnapshot>{snapshot});
    EXPECT_EQ(model->name(), "Yard");
    EXPECT_EQ(model->address(), "");
    EXPECT_EQ(model->subAddress(), "");
    EXPECT_EQ(model->username(), "");
    EXPECT_EQ(model->steps().size(), 4u);
    EXPECT_EQ(model->problem(), std::nullopt);
    model->viewLive();
    EXPECT_EQ(shown, std::vector<UUID>{snapshot.id});
    // Choosing again clears the result.
    model->select(-1);
    EXPECT_FALSE(model->isSaved());
    EXPECT_TRUE(model->steps().empty());
}

TEST_F(AddCameraModelTest, TrustingANewCertificateClearsTheFailureAndSendsNothingUntilConnect) {
    model->select(-1);
    model->setAddress("rtsps://cam.local/");
    model->setUsername("admin");
    model->setPassword("pw");
    model->connectCamera();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    engine->finishAdd(Outcome::failing(
        P::certificateChanged, {DiagnosticUpdate::running(S::reach), DiagnosticUpdate::passed(S::reach),
                                DiagnosticUpdate::running(S::signIn), DiagnosticUpdate::passed(S::signIn),
                                DiagnosticUpdate::running(S::streams)}));
    attemptEnds();
    EXPECT_TRUE(model->offersCertificateTrust());
    model->askToTrustCertificate();
    EXPECT_TRUE(model->confirmingCertificate());
    model->dismissCertificateDialog();  // "Cancel" does nothing else
    EXPECT_EQ(engine->trusts, 0);
    EXPECT_EQ(model->problem(), P::certificateChanged);

    model->askToTrustCertificate();
    model->trustNewCertificate();
    EXPECT_FALSE(model->confirmingCertificate());
    EXPECT_EQ(engine->trusts, 1);
    EXPECT_EQ(model->problem(), std::nullopt);
    EXPECT_TRUE(model->steps().empty());
    drain();
    EXPECT_EQ(engine->adds.size(), 1u);
    // The password field was emptied by the first attempt; the form is still there.
    EXPECT_EQ(model->password(), "");
    EXPECT_EQ(model->username(), "admin");
    EXPECT_TRUE(model->connectEnabled());
}

TEST_F(AddCameraModelTest, ClosingThePaneMidAttemptCancelsItAndReportsNothing) {
    startManual("rtsp://cam.local/");
    model->close();
    attemptEnds();
    EXPECT_EQ(engine->addsRunning, 0);
    EXPECT_EQ(model->problem(), std::nullopt);
    EXPECT_FALSE(model->isSaved());
    EXPECT_TRUE(added.empty());
}

TEST_F(AddCameraModelTest, DestroyingThePaneMidAttemptCancelsTheEnginesCall) {
    startManual("rtsp://cam.local/");
    model.reset();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 0; }));
    engine->finishAdd(Outcome::succeeding(CameraSnapshot{UUID::random(), "late"}));
    drain();
    EXPECT_TRUE(added.empty());
}

TEST_F(AddCameraModelTest, ASignInTypedIntoTheAddressMovesIntoTheFormBeforeItIsSent) {
    struct Case {
        const char* address;
        const char* username;
        const char* password;
        const char* sentAddress;
        const char* sentUser;
        const char* sentPassword;
        const char* shownUser;
    };
    const Case cases[] = {
        {"rtsp://admin:s3cret@cam.local/live", "", "", "rtsp://cam.local/live", "admin", "s3cret", "admin"},
        // The fields win over the address, as the engine would have it.
        {"rtsp://admin:s3cret@cam.local/live", "viewer", "pw", "rtsp://cam.local/live", "viewer", "pw",
         "viewer"},
        {"rtsp://admin:s3cret@cam.local/live", "", "typed", "rtsp://cam.local/live", "admin", "typed",
         "admin"},
        {"rtsp://cam.local/live", "", "", "rtsp://cam.local/live", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        model->select(-1);
        model->setAddress(c.address);
        model->setSubAddress("rtsp://admin:s3cret@cam.local/sub");
        model->setUsername(c.username);
        model->setPassword(c.password);
        model->connectCamera();
        ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
        const auto& call = engine->adds.back();
        EXPECT_EQ(call.candidate, CameraCandidate::manual(c.sentAddress, "rtsp://cam.local/sub"));
        EXPECT_EQ(call.username, c.sentUser);
        EXPECT_EQ(call.password, c.sentPassword);
        // Nothing on screen holds the password any more.
        EXPECT_EQ(model->address(), c.sentAddress);
        EXPECT_EQ(model->subAddress(), "rtsp://cam.local/sub");
        EXPECT_EQ(model->username(), c.shownUser);
        EXPECT_EQ(model->password(), "");
        engine->finishAdd(Outcome::failing(P::authRejected));
        attemptEnds();
    }
}

TEST_F(AddCameraModelTest, AnONVIFCameraIsAddedByItsOwnCandidate) {
    const auto camera = onvifCamera("10.0.0.2", "Porch", "PX-1");
    model->scan();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 1; }));
    engine->discoveries[0].yield(DiscoveryUpdate::camera(camera));
    ASSERT_TRUE(test::processEventsUntil([&] { return model->deviceCount() == 1; }));
    model->select(0);
    model->setAddress("rtsp://ignored/");  // not shown for this camera, never sent
    model->setUsername("admin");
    model->setPassword("pw");
    model->connectCamera();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    EXPECT_EQ(engine->adds[0].candidate, camera.candidate);
    EXPECT_EQ(engine->adds[0].name, "Porch");
    EXPECT_EQ(engine->adds[0].username, "admin");
    EXPECT_EQ(engine->adds[0].password, "pw");
    engine->finishAdd(Outcome::failing(P::noProfiles));
    attemptEnds();
}

TEST_F(AddCameraModelTest, LongAndControlCharacterAddressesReachTheEngineUnchanged) {
    const std::string longAddress = "rtsp://cam.local/" + std::string(4000, 'a');
    const std::string control = std::string("rtsp://cam.local/\x01\x7f\n", 20);
    for (const auto& address : {longAddress, control}) {
        model->select(-1);
        model->setAddress(QString::fromStdString(address));
        model->connectCamera();
        ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
        EXPECT_EQ(engine->adds.back().candidate.address, address);
        engine->finishAdd(Outcome::failing(P::invalidAddress));
        attemptEnds();
        EXPECT_EQ(model->problem(), P::invalidAddress);
    }
}

}  // namespace
}  // namespace zt::app
