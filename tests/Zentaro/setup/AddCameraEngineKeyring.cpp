// The add-camera pane over the application's own engine, offscreen, driven by its
// identifiers: GStreamer's RTSP server as the camera (Digest, then RTSPS with a
// changed certificate), the private keyring of tests/support/keyring/with-keyring.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZTEngine/archive/RecordingFolder.hpp"
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTEngine/live/CameraPreviewCache.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "ZTONVIF/DeviceFinder.hpp"
#include "ZTRTSP/RTSPURL.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/setup/AddCameraModel.hpp"
#include "Zentaro/setup/SetupViewTestSupport.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/gstrtsp/TestCertificate.hpp"
#include "support/onvif/FakeDiscoveryResponder.hpp"
#include "support/onvif/FakeONVIFDevice.hpp"
#include "support/onvif/RecordedDevices.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using P = DiagnosticProblem;
using test::GstRtspServer;
using test::SetupView;

std::filesystem::path freshFolder() {
    const auto folder = std::filesystem::temp_directory_path() / ("zt-setup-" + UUID::random().toString());
    std::filesystem::create_directories(folder);
    return folder;
}

// GStreamer's server speaking RTSPS with `certificate`.
GstRtspServer::Options secureOptions(const test::TestCertificate& certificate) {
    GstRtspServer::Options options;
    options.certificateFile = certificate.certificateFile.string();
    options.keyFile = certificate.keyFile.string();
    return options;
}

class AddCameraEngineTest : public ::testing::Test {
  protected:
    ~AddCameraEngineTest() override {
        view.reset();
        model.reset();
        test::shutDownEngine(main, engine);
    }

    template <class T>
    T run(asio::awaitable<T> call) {
        return test::runOnMain(main, std::move(call));
    }
    bool run(asio::awaitable<void> call) { return test::runOnMain(main, std::move(call)); }
    std::vector<CameraSnapshot> stored() { return run(engine->cameras()); }

    void open() {
        model = std::make_unique<AddCameraModel>(engine, main);
        model->setAdded([this](const CameraSnapshot& s) { added.push_back(s); });
        view = std::make_unique<SetupView>("AddCameraView.qml",
                                           QVariantMap{{"model", QVariant::fromValue(model.get())}});
        view->click(view->item("manual-camera-entry"));
    }
    // Fills the form as typed and presses "Connect"; returns when the attempt ended.
    void connect(const std::string& address, const std::string& username, const std::string& password) {
        model->setAddress({});
        model->setUsername({});
        view->settle();
        view->type(view->item("camera-rtsp-address"), QString::fromStdString(address));
        view->type(view->item("cameraUsername"), QString::fromStdString(username));
        view->type(view->item("cameraPassword"), QString::fromStdString(password));
        view->click(view->item("camera-connect"));
        // A quick refusal can end the attempt while the click is still being handled;
        // the callers check its outcome.
        EXPECT_EQ(SetupView::text(view->item("cameraPassword")), "");
        ASSERT_TRUE(test::processEventsUntil([&] { return !model->adding(); }, 60s));
        view->settle();
    }
    std::vector<QString> indicators() {
        std::vector<QString> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(
                view->item(("stageRow" + std::to_string(i)).c_str())->property("indicator").toString());
        return out;
    }

    // The application's engine, with the device finder the test gives (none: the platform's).
    std::shared_ptr<EngineClient> makeEngine(LocalEngineClient::DeviceSearch findDevices = {}) {
        if (!findDevices) return LocalEngineClient::makeDefault(main);
        RecordingManager::Dependencies dependencies;
        dependencies.blocking = EnginePools::blocking().executor();
        auto recording = RecordingManager::create(main, UserDefaults::standard(), std::nullopt, dependencies);
        auto previews = CameraPreviewCache::create(RecordingFolder::stateFolder() / "Previews",
                                                   EnginePools::blocking().makeQueue("test.previews"));
        LocalEngineClient::Environment environment{
            main,
            ManagedCamera::Environment{main, EnginePools::live().executor()},
            {},
            {},
            std::move(findDevices)};
        return LocalEngineClient::create(std::nullopt, CameraCatalog::create("app.zentaro.camera"),
                                         std::move(recording), std::move(previews), std::move(environment));
    }

    ui::QtExecutionContext context;
    MainQueue main = context.mainQueue();
    std::shared_ptr<EngineClient> engine = makeEngine();
    std::unique_ptr<AddCameraModel> model;
    std::unique_ptr<SetupView> view;
    std::vector<CameraSnapshot> added;
};

TEST_F(AddCameraEngineTest, DigestSignInIsCheckedAndOnlyASuccessfulAttemptIsStored) {
    GstRtspServer::Options options;
    options.auth = GstRtspServer::Auth::digest;
    options.user = "admin";
    options.password = "s3cret";
    GstRtspServer server(options);
    open();
    view->type(view->item("camera-name"), "Porch");

    connect(server.url(), "admin", "wrong");
    EXPECT_EQ(model->problem(), P::authRejected);
    EXPECT_EQ(indicators(), (std::vector<QString>{"passed", "failed", "number", "number"}));
    EXPECT_EQ(SetupView::text(view->item("problemMessage")), problemMessage(P::authRejected));
    EXPECT_TRUE(stored().empty());

    // The sign-in typed into the address: moved into the form, then sent.
    const std::string withCredentials =
        "rtsp://admin:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/stream";
    connect(withCredentials, "", "");
    ASSERT_TRUE(model->isSaved()) << (model->problem() ? rawValue(*model->problem()) : "");
    EXPECT_EQ(indicators(), (std::vector<QString>{"passed", "passed", "passed", "passed"}));
    EXPECT_TRUE(SetupView::shown(view->item("cameraAdded")));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "Porch");
    EXPECT_EQ(stored(), added);

    // The same stream again: refused on "Reach the camera", nothing more stored.
    view->click(view->item("manual-camera-entry"));
    connect(server.url(), "admin", "s3cret");
    EXPECT_EQ(model->problem(), P::alreadyAdded);
    EXPECT_EQ(indicators()[0], "failed");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AddCameraEngineTest, AChangedRTSPSCertificateIsTrustedThroughTheDialogThenAdded) {
    const auto folder = freshFolder();
    const auto certificate = test::TestCertificate::make(folder, "camera");
    const auto options = secureOptions(certificate);
    GstRtspServer server(options);
    // The camera was known under another certificate before its reset.
    const CertificatePins pins;
    const auto endpoint = *RTSPURL::parse(server.url());
    pins.store("00:11:22", endpoint);

    open();
    connect(server.url(), "", "");
    EXPECT_EQ(model->problem(), P::certificateChanged);
    EXPECT_EQ(indicators()[2], "failed");
    view->click(view->item("trustCertificate"));
    auto* dialog = view->object("trustDialog");
    ASSERT_TRUE(test::processEventsUntil([&] { return dialog->property("opened").toBool(); }));
    view->click(view->item("confirmTrust"));
    EXPECT_FALSE(SetupView::shown(view->item("problemBlock")));
    EXPECT_EQ(pins.pin(endpoint), std::nullopt);
    EXPECT_TRUE(stored().empty());  // trusting sends nothing to the camera

    view->click(view->item("camera-connect"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !model->adding(); }, 60s));
    ASSERT_TRUE(model->isSaved()) << (model->problem() ? rawValue(*model->problem()) : "");
    EXPECT_EQ(pins.pin(endpoint), certificate.sha256);
    EXPECT_EQ(stored().size(), 1u);
    std::filesystem::remove_all(folder);
}

// The scheme typed for the other kind of port: the pane names the one to use, on the
// streams row, and stores nothing; the right scheme is then added.
TEST_F(AddCameraEngineTest, ASchemeThatDoesNotMatchThePortTellsWhichToUse) {
    const auto folder = freshFolder();
    const auto certificate = test::TestCertificate::make(folder, "camera");
    const auto options = secureOptions(certificate);
    GstRtspServer secure(options);
    GstRtspServer plain(GstRtspServer::Options{});
    struct Case {
        std::string address;
        P problem;
        const char* message;
        std::vector<QString> indicators;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:" + std::to_string(secure.port()) + "/stream",
         P::portExpectsRTSPS,
         "This port expects RTSPS: use an rtsps:// address.",
         {"passed", "number", "failed", "number"}},
        {"rtsps://127.0.0.1:" + std::to_string(plain.port()) + "/stream",
         P::portWithoutTLS,
         "The camera does not speak TLS on this port: use an rtsp:// address.",
         {"number", "number", "failed", "number"}},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        connect(c.address, "", "");
        EXPECT_EQ(model->problem(), c.problem);
        EXPECT_EQ(SetupView::text(view->item("problemMessage")), QString::fromUtf8(c.message));
        EXPECT_EQ(indicators(), c.indicators);
        EXPECT_TRUE(stored().empty());
    }
    connect(plain.url(), "", "");
    ASSERT_TRUE(model->isSaved()) << (model->problem() ? rawValue(*model->problem()) : "");
    EXPECT_EQ(stored().size(), 1u);
    std::filesystem::remove_all(folder);
}

TEST_F(AddCameraEngineTest, ClosingThePaneMidAttemptStoresNothing) {
    // A camera that takes the connection and never answers.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::atomic<bool> accepted{false};
    asio::ip::tcp::socket peer(io);
    acceptor.async_accept(peer, [&](ErrorCode error) { accepted = !error; });
    std::thread server([&] { io.run(); });

    open();
    view->type(view->item("camera-rtsp-address"),
               QString::fromStdString("rtsp://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
                                      "/x"));
    view->click(view->item("camera-connect"));
    ASSERT_TRUE(test::processEventsUntil([&] { return accepted.load(); }, 30s));
    view->destroyRoot();  // the pane leaves the window
    ASSERT_TRUE(test::processEventsUntil([&] { return !model->adding(); }, 30s));
    EXPECT_EQ(model->problem(), std::nullopt);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(stored().empty());

    io.stop();
    server.join();
}

std::string probeMatch(const std::string& serviceURL, const std::string& endpoint) {
    std::ifstream in(test::onvifFixtures() / "agsh-onvif-mockup" / "Probe.xml");
    std::ostringstream text;
    text << in.rdbuf();
    std::string match = text.str();
    const auto replace = [&](std::string_view from, const std::string& to) {
        if (auto at = match.find(from); at != std::string::npos) match.replace(at, from.size(), to);
    };
    replace("SERVICE_URI", serviceURL);
    replace("uuid:c9790c3a-701b-464d-a189-0060351c8ada", endpoint);
    return match;
}

TEST_F(AddCameraEngineTest, AScanOverLoopbackListsTheONVIFCameraOnceAndOffersItsForm) {
    test::FakeONVIFDevice device(test::FakeONVIFDevice::Options{});
    const std::string service = "http://127.0.0.1:" + std::to_string(device.port()) + "/onvif/device_service";
    // The camera answers the probe twice, as cameras on two interfaces do.
    test::FakeDiscoveryResponder responder(
        "127.0.0.1", {probeMatch(service, "uuid:camera-one"), probeMatch(service, "uuid:camera-one")});
    DeviceFinder finder;
    finder.multicastTimeout = 800ms;
    finder.multicastDestination = {"127.0.0.1", responder.port()};
    finder.hosts = std::vector<std::string>{};  // no subnet sweep from a test
    (void)run(engine->shutdown());
    engine = makeEngine([finder](std::function<void()> denied) { return finder.cameras(std::move(denied)); });

    open();
    EXPECT_TRUE(SetupView::shown(view->item("camera-find")));
    view->click(view->item("camera-find"));
    EXPECT_TRUE(SetupView::shown(view->item("scanningText")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model->discoveryState() == AddCameraModel::DiscoveryState::Finished; }, 30s));
    view->settle();
    ASSERT_EQ(model->deviceCount(), 1);
    EXPECT_FALSE(responder.probes().empty());
    const auto& found = model->deviceList()[0];
    EXPECT_TRUE(found.usesONVIF);
    EXPECT_EQ(found.host, "127.0.0.1");
    EXPECT_FALSE(SetupView::shown(view->item("noCamerasText")));
    view->click(test::findItem(view->item("deviceRow0"), "deviceConnect"));
    // The addresses come from the camera: no address fields, and Connect is on.
    EXPECT_FALSE(SetupView::shown(view->item("camera-rtsp-address")));
    EXPECT_FALSE(SetupView::shown(view->item("camera-sub-address")));
    EXPECT_TRUE(SetupView::enabled(view->item("camera-connect")));
    EXPECT_TRUE(stored().empty());  // choosing a camera never contacts it
}

}  // namespace
}  // namespace zt::app
