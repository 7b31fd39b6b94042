// The engine facade over real parts: the camera catalog in a private keyring
// (tests/support/keyring/with-keyring gives every case its own), GStreamer's RTSP
// server as the camera to add, the recording manager over real index files, the
// preview cache on disk.
#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <fstream>
#include <future>

#include <libsecret/secret.h>

#include "ZTEngine/client/EngineTestSupport.hpp"
#include "support/rtspserver/ScriptedRtspServer.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {
namespace {

using namespace std::chrono_literals;
using namespace zt::test;

// MARK: The one-time load

TEST_F(EngineTest, TheFirstListStartsEveryStoredCameraOnceAndConcurrentCallsShareTheLoad) {
    const auto a = seed("Drive", unreachable("a"));
    const auto b = seed("Yard", unreachable("b"));
    const auto c = seed("Gate", unreachable("c", "rtsp://127.0.0.1:9/c-sub"));
    const auto broken = seed("Broken", StoredCamera{"http://not-a-stream", {}, {}, {}});

    auto first = asio::co_spawn(recording.main.queue().executor(), engine->cameras(), asio::use_future);
    auto second = asio::co_spawn(recording.main.queue().executor(), engine->cameras(), asio::use_future);
    // The keyring's creation times have whole seconds: its own order is the one to expect.
    const auto expected = catalog->camerasNow();
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(second.get(), expected);

    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 3u);
    auto added = onMain([&] { return analysis->added; });
    std::vector<CameraSnapshot> started;
    for (const auto& s : expected) {
        if (s.id != broken.id) started.push_back(s);
    }
    EXPECT_EQ(added, started);
    // The unparsable camera is configured but has no stream; its display is told so.
    EXPECT_TRUE(onMain([&] { return engine->isConfigured(broken.id); }));
    EXPECT_FALSE(streamOf(broken.id));
    StatusLog log;
    const auto handle = display();
    onMain([&] { engine->attachDisplay(handle, broken.id, StreamQuality::automatic(1920), log.update()); });
    EXPECT_EQ(onMain([&] { return *log.seen; }), std::vector<PreviewStatus>{PreviewStatus::connectionFailed});
    EXPECT_EQ(onMain([&] { return engine->displayCount(); }), 1u);

    const auto before = streamOf(a.id);
    EXPECT_EQ(list(), expected);
    EXPECT_EQ(streamOf(a.id), before);
    EXPECT_EQ(onMain([&] { return analysis->added.size(); }), 3u);
    EXPECT_TRUE(streamOf(c.id)->hasSubstream());
}

// A camera item whose secret is not a record, written the way a damaged keyring holds it.
void storeDamagedItem(const UUID& id, const std::string& label) {
    SecretSchema schema{};
    schema.name = CameraCatalog::schemaName.data();
    schema.flags = SECRET_SCHEMA_NONE;
    const char* names[] = {"server", "protocol", "account"};
    for (int i = 0; i < 3; ++i) {
        schema.attributes[i].name = names[i];
        schema.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    }
    GError* error = nullptr;
    auto* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("server"), g_strdup(engineTestService));
    g_hash_table_insert(attributes, g_strdup("protocol"), g_strdup("rtsp"));
    g_hash_table_insert(attributes, g_strdup("account"), g_strdup(id.toString().c_str()));
    const std::string secret = "\xff\xfe not a record";
    auto* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    auto* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                        SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection);
    auto* item = secret_item_create_sync(collection, &schema, attributes, label.c_str(), value,
                                         SECRET_ITEM_CREATE_NONE, nullptr, &error);
    ASSERT_TRUE(item) << (error ? error->message : "");
    g_object_unref(item);
    g_object_unref(collection);
    g_object_unref(service);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
}

TEST_F(EngineTest, TheLoadStartsTheReadableCamerasInListOrderAndLeavesADamagedOneListedButUnstarted) {
    std::vector<CameraSnapshot> seeded;
    for (int i = 0; i < 6; ++i)
        seeded.push_back(seed("Camera " + std::to_string(i), unreachable(std::to_string(i))));
    const UUID damaged = UUID::random();
    storeDamagedItem(damaged, "Damaged");
    if (HasFatalFailure()) return;
    const auto expected = catalog->camerasNow();
    ASSERT_EQ(expected.size(), 7u);

    EXPECT_EQ(list(), expected);
    std::vector<CameraSnapshot> started;
    for (const auto& s : expected)
        if (s.id != damaged) started.push_back(s);
    EXPECT_EQ(onMain([&] { return analysis->added; }), started);
    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 6u);
    EXPECT_FALSE(onMain([&] { return engine->isConfigured(damaged); }));
    EXPECT_FALSE(streamOf(damaged));
    // Later lists read the catalog again: a camera stored behind the engine's back shows.
    const auto late = seed("Late", unreachable("late"));
    const auto again = list();
    EXPECT_EQ(again.size(), 8u);
    EXPECT_NE(std::find(again.begin(), again.end(), late), again.end());
}

// MARK: Adding

class AddTest : public EngineTest {
  protected:
    GstRtspServer server{GstRtspServer::Options{}};
};

TEST_F(AddTest, AnAddChecksStoresAndStartsTheCameraUnderItsGivenName) {
    std::vector<DiagnosticUpdate> progress;
    const std::string name = "  Front door \xE2\x80\x94 east ";
    const auto snapshot = add(CameraCandidate::manual(server.url()), name, &progress);
    EXPECT_EQ(snapshot.name, name);
    EXPECT_EQ(progress.size(), 8u);
    EXPECT_EQ(list(), std::vector<CameraSnapshot>{snapshot});
    EXPECT_EQ(catalog->storedCameraNow(snapshot.id).main, server.url());
    EXPECT_TRUE(streamOf(snapshot.id));
    EXPECT_FALSE(onMain([&] { return engine->isEnrolling(); }));
    EXPECT_EQ(onMain([&] { return analysis->added; }), std::vector<CameraSnapshot>{snapshot});

    // The same main address again: refused, nothing added, the guard clear.
    EXPECT_EQ(problemOf([&] { add(CameraCandidate::manual(server.url())); }), P::alreadyAdded);
    EXPECT_FALSE(onMain([&] { return engine->isEnrolling(); }));
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(AddTest, ADisplayAttachedBeforeItsCameraStartsIsConnectedWhenItStarts) {
    const UUID id = UUID::random();
    StatusLog log;
    const auto handle = display();
    onMain([&] { engine->attachDisplay(handle, id, StreamQuality::main(), log.update()); });
    EXPECT_EQ(onMain([&] { return *log.seen; }), std::vector<PreviewStatus>{PreviewStatus::connectionFailed});
    seed("Late", unreachable("late"), id);
    (void)list();
    const auto managed = streamOf(id);
    ASSERT_TRUE(managed);
    EXPECT_EQ(onMain([&] { return managed->displayCount(); }), 1u);
    const auto seen = onMain([&] { return *log.seen; });
    // Then the status it had when it started (later changes follow).
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], PreviewStatus::connecting);
}

TEST_F(AddTest, ASecondAddWhileOneRunsIsRefusedAndLeavesTheFirstAlone) {
    std::promise<void> started;
    std::atomic<bool> once{false};
    auto [task, result] = spawn<CameraSnapshot>([&]() {
        return engine->addCamera(CameraCandidate::manual(server.url()), "First", "", "",
                                 [&](const DiagnosticUpdate&) {
                                     if (!once.exchange(true)) started.set_value();
                                 });
    });
    started.get_future().wait();
    EXPECT_EQ(problemOf([&] { add(CameraCandidate::manual(server.url() + "?other")); }), P::unexpected);
    EXPECT_TRUE(onMain([&] { return engine->isEnrolling(); }));
    task.waitBlocking();
    ASSERT_EQ(task.error(), nullptr);
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->name, "First");
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(AddTest, ARemoveDuringAnAddRunsBesideIt) {
    const auto old = seed("Old", unreachable("old"));
    (void)list();
    std::promise<void> started;
    std::atomic<bool> once{false};
    auto [task, result] = spawn<CameraSnapshot>([&]() {
        return engine->addCamera(CameraCandidate::manual(server.url()), "New", "", "",
                                 [&](const DiagnosticUpdate&) {
                                     if (!once.exchange(true)) started.set_value();
                                 });
    });
    started.get_future().wait();
    await(engine->removeCamera(old.id));
    task.waitBlocking();
    ASSERT_EQ(task.error(), nullptr);
    ASSERT_TRUE(*result);
    EXPECT_EQ(list(), std::vector<CameraSnapshot>{**result});
    EXPECT_FALSE(streamOf(old.id));
    EXPECT_TRUE(streamOf((*result)->id));
}

TEST_F(AddTest, ACancelledAddThrowsTheCancellationAndStoresNothing) {
    std::promise<void> started;
    std::atomic<bool> once{false};
    auto [task, result] = spawn<CameraSnapshot>([&]() {
        return engine->addCamera(CameraCandidate::manual(server.url()), "Gone", "", "",
                                 [&](const DiagnosticUpdate&) {
                                     if (!once.exchange(true)) started.set_value();
                                 });
    });
    started.get_future().wait();
    task.cancel();
    task.waitBlocking();
    EXPECT_TRUE(isCancellation(task.error()));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(onMain([&] { return engine->isEnrolling(); }));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 0u);
}

TEST_F(AddTest, BadAddressesAndSignInsFailTypedAndStoreNothing) {
    struct Case {
        const char* what;
        CameraCandidate candidate;
        std::string password;
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<Case> cases = {
        {"another scheme", CameraCandidate::manual("http://" + host + "/stream"), ""},
        {"blank", CameraCandidate::manual("   "), ""},
        {"credentials in the address", CameraCandidate::manual("rtsp://admin:secret@127.0.0.1:9/stream"), ""},
        {"IPv6", CameraCandidate::manual("rtsp://[::1]:9/stream"), ""},
        {"substream on another host",
         CameraCandidate::manual(server.url(), "rtsp://127.0.0.2:" + std::to_string(server.port()) + "/sub"),
         ""},
        {"substream with a user", CameraCandidate::manual(server.url(), "rtsp://admin@" + host + "/sub"), ""},
        {"password without a user", CameraCandidate::manual(server.url()), "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)await(
                engine->addCamera(c.candidate, "Bad", "", c.password, [](const DiagnosticUpdate&) {}));
            ADD_FAILURE() << "added";
        } catch (const DiagnosticProblemError&) {
        }
        EXPECT_FALSE(onMain([&] { return engine->isEnrolling(); }));
    }
    EXPECT_TRUE(list().empty());
}

TEST(EngineCertificateTest, AChangedCertificateFailsTheAddUntilItIsTrusted) {
    ManualEngine f;
    f.SetUp();
    const auto first = test::TestCertificate::make(f.recording.folder.path(), "first");
    GstRtspServer::Options options;
    options.certificateFile = first.certificateFile.string();
    options.keyFile = first.keyFile.string();
    GstRtspServer server(options);
    const auto endpoint = *RTSPURL::parse(server.url());
    const CertificatePins pins;  // the standard preferences, as the engine's
    pins.store("00:11:22", endpoint);

    EXPECT_EQ(problemOf([&] { f.add(CameraCandidate::manual(server.url())); }), P::certificateChanged);
    EXPECT_EQ(f.onMain([&] { return f.engine->enrollmentCertificate(); }), endpoint);
    EXPECT_EQ(pins.pin(endpoint), "00:11:22");

    f.onMain([&] { f.engine->trustNewCertificate(); });
    EXPECT_FALSE(f.onMain([&] { return f.engine->enrollmentCertificate(); }));
    EXPECT_FALSE(pins.pin(endpoint));
    const auto snapshot = f.add(CameraCandidate::manual(server.url()));
    EXPECT_EQ(pins.pin(endpoint), first.sha256);
    EXPECT_TRUE(f.streamOf(snapshot.id));
    // Nothing left to trust: no effect.
    f.onMain([&] { f.engine->trustNewCertificate(); });
    EXPECT_EQ(pins.pin(endpoint), first.sha256);
    f.TearDown();
}

// MARK: Removing and restarting

TEST_F(EngineTest, RemovingACameraDropsItsStreamDisplaysAndSettingsWithoutTellingTheDisplays) {
    const auto cam = seed("Drive", unreachable("a"));
    (void)list();
    await(engine->setRecording(true, cam.id));
    StatusLog log;
    const auto handle = display();
    onMain([&] { engine->attachDisplay(handle, cam.id, StreamQuality::automatic(1920), log.update()); });
    const auto told = onMain([&] { return log.seen->size(); });

    await(engine->removeCamera(cam.id));
    EXPECT_TRUE(list().empty());
    EXPECT_FALSE(streamOf(cam.id));
    EXPECT_FALSE(onMain([&] { return engine->isConfigured(cam.id); }));
    EXPECT_EQ(onMain([&] { return engine->displayCount(); }), 0u);
    EXPECT_EQ(onMain([&] { return log.seen->size(); }), told);
    EXPECT_FALSE(onMain([&] { return engine->isRecording(cam.id); }));
    EXPECT_EQ(onMain([&] { return analysis->removed; }),
              (std::vector<FakeCameraAnalysis::Removal>{{cam.id, true}}));
}

TEST_F(EngineTest, RemovingAnIdWithoutAnItemStillForgetsWhatTheEngineHoldsForIt) {
    const UUID ghost = UUID::random();
    await(engine->setRecording(true, ghost));
    await(engine->removeCamera(ghost));
    EXPECT_FALSE(onMain([&] { return engine->isRecording(ghost); }));
    EXPECT_EQ(onMain([&] { return analysis->removed; }),
              (std::vector<FakeCameraAnalysis::Removal>{{ghost, true}}));
}

TEST_F(EngineTest, TwoRestartsInQuickSuccessionRestartOnceAndTheOldCameraIsSilenced) {
    const auto cam = seed("Drive", unreachable("a"));
    (void)list();
    const auto old = streamOf(cam.id);
    StatusLog log;
    const auto handle = display();
    onMain([&] { engine->attachDisplay(handle, cam.id, StreamQuality::automatic(1920), log.update()); });

    const auto executor = recording.main.queue().executor();
    auto first = asio::co_spawn(executor, engine->restartCamera(cam, false), asio::use_future);
    auto second = asio::co_spawn(executor, engine->restartCamera(cam, false), asio::use_future);
    first.get();
    second.get();
    EXPECT_EQ(onMain([&] { return analysis->removed; }),
              (std::vector<FakeCameraAnalysis::Removal>{{cam.id, false}}));
    EXPECT_EQ(onMain([&] { return analysis->added.size(); }), 2u);
    const auto fresh = streamOf(cam.id);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(onMain([&] { return engine->isRestarting(cam.id); }));
    // The display followed the new camera.
    EXPECT_EQ(onMain([&] { return fresh->displayCount(); }), 1u);
    // The new camera may report its own failures meanwhile; the old one is never live again.
    const auto lives = [&] { return std::count(log.seen->begin(), log.seen->end(), PreviewStatus::live); };
    const auto livesBefore = onMain(lives);
    onMain([&] {
        if (old->statusChanged) old->statusChanged(PreviewStatus::live);
    });
    EXPECT_EQ(onMain(lives), livesBefore);
    onMain([&] { fresh->statusChanged(PreviewStatus::reconnecting); });
    EXPECT_EQ(onMain([&] { return log.seen->back(); }), PreviewStatus::reconnecting);
}

TEST_F(EngineTest, ARestartForgetsOnlyTheSecureMainAddresssPin) {
    const auto plain = seed("Plain", unreachable("plain"));
    // Pins are per host and port: the two cameras use different ports.
    const auto secure =
        seed("Secure", StoredCamera{"rtsps://127.0.0.1:7/s", "rtsps://127.0.0.1:7/sub", {}, {}});
    (void)list();
    const CertificatePins pins;
    const auto plainURL = *RTSPURL::parse("rtsp://127.0.0.1:9/plain");
    const auto secureURL = *RTSPURL::parse("rtsps://127.0.0.1:7/s");
    pins.store("aa", plainURL);
    pins.store("bb", secureURL);
    await(engine->restartCamera(plain, true));
    EXPECT_EQ(pins.pin(plainURL), "aa");
    await(engine->restartCamera(secure, true));
    EXPECT_FALSE(pins.pin(secureURL));
    EXPECT_TRUE(streamOf(plain.id));
    EXPECT_TRUE(streamOf(secure.id));
}

TEST_F(EngineTest, ARestartWhoseRecordCannotBeReadLeavesTheCameraRunning) {
    const auto cam = seed("Drive", unreachable("a"));
    (void)list();
    const auto before = streamOf(cam.id);
    catalog->removeNow(cam.id);
    await(engine->restartCamera(cam, false));
    EXPECT_EQ(streamOf(cam.id), before);
    EXPECT_FALSE(onMain([&] { return engine->isRestarting(cam.id); }));
}

// MARK: Displays

TEST_F(EngineTest, MovingADisplayDetachesItFromTheOldCameraAndReportsTheNewStatusOnce) {
    const auto a = seed("A", unreachable("a"));
    const auto b = seed("B", unreachable("b", "rtsp://127.0.0.1:9/b-sub"));
    (void)list();
    const auto camA = streamOf(a.id);
    const auto camB = streamOf(b.id);
    // Each camera's first refused connection changes its status on its own (later
    // retries wait for the manual clock): let those land before counting reports.
    const auto settled = [&] {
        return onMain([&] {
            return camA->status() != PreviewStatus::connecting && camB->status() != PreviewStatus::connecting;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    StatusLog log;
    const auto handle = display();
    const auto count = [&] { return onMain([&] { return log.seen->size(); }); };
    onMain([&] { engine->attachDisplay(handle, a.id, StreamQuality::main(), log.update()); });
    EXPECT_EQ(onMain([&] { return camA->displayCount(); }), 1u);
    onMain([&] { engine->attachDisplay(handle, b.id, StreamQuality::main(), log.update()); });
    EXPECT_EQ(onMain([&] { return camA->displayCount(); }), 0u);
    EXPECT_EQ(onMain([&] { return camB->displayCount(); }), 1u);
    EXPECT_EQ(count(), 2u);
    // Same camera, another quality: re-routed, no second report.
    onMain([&] { engine->attachDisplay(handle, b.id, StreamQuality::sub(), log.update()); });
    EXPECT_EQ(count(), 2u);
    EXPECT_TRUE(onMain([&] { return camB->isDisplayOnSubstream(handle.id); }));
    // Status changes reach it from B only.
    onMain([&] { camA->statusChanged(PreviewStatus::live); });
    EXPECT_EQ(count(), 2u);
    onMain([&] { camB->statusChanged(PreviewStatus::credentialsRequired); });
    EXPECT_EQ(onMain([&] { return log.seen->back(); }), PreviewStatus::credentialsRequired);

    onMain([&] { engine->detachDisplay(handle); });
    onMain([&] { engine->detachDisplay(handle); });  // unknown now: ignored
    EXPECT_EQ(onMain([&] { return camB->displayCount(); }), 0u);
    EXPECT_EQ(onMain([&] { return engine->displayCount(); }), 0u);
    EXPECT_EQ(count(), 3u);
}

// MARK: Previews and unknown cameras

TEST_F(EngineTest, UnknownCamerasGiveNothingAndNeverFail) {
    const UUID ghost = UUID::random();
    EXPECT_FALSE(await(engine->previewImage(ghost, CameraPreviewSource::startup)));
    EXPECT_FALSE(await(engine->previewImage(ghost, CameraPreviewSource::substream)));
    EXPECT_FALSE(onMain([&] { return engine->relayFeed(ghost); }));
    onMain([&] { engine->startCamera(ghost); });
    EXPECT_TRUE(onMain([&] { return engine->menuImages({ghost}); }).empty());
    await(engine->refreshMenuImages({ghost}));
    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 0u);
}

TEST_F(EngineTest, MenuImagesComeFromTheSubstreamOnlyAndNotForACancelledCaller) {
    const auto withSub = seed("Sub", unreachable("a", "rtsp://127.0.0.1:9/a-sub"));
    const auto mainOnly = seed("Main", unreachable("b"));
    (void)list();
    const auto now = std::chrono::system_clock::now();
    const auto& unit = test::testPictures().front();
    ASSERT_TRUE(unit.isKeyframe);
    streamOf(withSub.id)->subStream()->bus()->publish(unit, now);
    streamOf(mainOnly.id)->mainStream()->bus()->publish(unit, now);
    const std::vector<UUID> both{withSub.id, mainOnly.id};

    // A caller already cancelled when it asks takes nothing.
    auto gate = AsyncStream<int>::make();
    auto parked = std::make_shared<AsyncStream<int>>(std::move(gate.stream));
    Task cancelled = Task::spawn(recording.main.queue(), [this, both, parked]() -> asio::awaitable<void> {
        co_await asio::this_coro::throw_if_cancelled(false);
        (void)co_await parked->asyncNext(asio::as_tuple(asio::use_awaitable));
        co_await engine->refreshMenuImages(both);
    });
    cancelled.cancel();
    cancelled.waitBlocking();
    EXPECT_EQ(cancelled.error(), nullptr);
    EXPECT_TRUE(onMain([&] { return engine->menuImages(both); }).empty());

    await(engine->refreshMenuImages(both));
    const auto images = onMain([&] { return engine->menuImages(both); });
    EXPECT_EQ(images.size(), 1u);
    EXPECT_TRUE(images.contains(withSub.id));
    const auto jpeg = await(engine->previewImage(withSub.id, CameraPreviewSource::substream));
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 2u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
}

// MARK: Forwards

TEST_F(EngineTest, AnalysisRequirementsGoToTheAnalysisWithTheRunningCamera) {
    const auto cam = seed("Drive", unreachable("a"));
    const UUID ghost = UUID::random();
    (void)list();
    auto options = SceneOptions::defaults();
    options.enabled = true;
    await(engine->setOptions(options, cam.id));
    await(engine->setOptions(options, ghost));
    const auto applied = onMain([&] { return analysis->applied; });
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_TRUE(applied[0].withCamera);
    EXPECT_FALSE(applied[1].withCamera);
    EXPECT_EQ(onMain([&] { return engine->options(cam.id); }), options);
    onMain([&] { analysis->reported = CameraAnalysisStatus::thermal; });
    EXPECT_EQ(onMain([&] { return engine->status(ghost); }), CameraAnalysisStatus::thermal);
    EXPECT_FALSE(onMain([&] { return analysis->statusAsked.back().second; }));

    auto notices = onMain([&] { return engine->eventNotices(); });
    auto activity = onMain([&] { return engine->cameraActivity(); });
    auto overlays = onMain([&] { return engine->detectionOverlays(cam.id); });
    const CameraEventNotice notice{cam.id, "Drive", SceneKind::person, UUID::random(), std::nullopt};
    onMain([&] {
        analysis->notices.back().yield(notice);
        analysis->activity.back().yield(cam.id);
    });
    await(engine->shutdown());
    EXPECT_EQ(onMain([&] { return analysis->stops; }), 1);
    EXPECT_TRUE(onMain([&] { return recording.manager->isStopped(); }));
    test::CoroutineLoop loop;
    EXPECT_EQ(loop.drain(std::move(notices)), std::vector<CameraEventNotice>{notice});
    EXPECT_EQ(loop.drain(std::move(activity)), std::vector<UUID>{cam.id});
    EXPECT_TRUE(loop.drain(std::move(overlays)).empty());
}

class UnwiredAnalysisTest : public EngineTest {
  protected:
    void SetUp() override {
        wireAnalysis = false;
        makeEngine();
    }
};

TEST_F(UnwiredAnalysisTest, WithoutAnalysisEveryCameraAnswersAsOneWithoutOptionsAndTheStreamsStaySilent) {
    const auto cam = seed("Drive", unreachable("a"));
    (void)list();
    auto options = SceneOptions::defaults();
    options.enabled = true;
    await(engine->setOptions(options, cam.id));
    EXPECT_EQ(onMain([&] { return engine->options(cam.id); }), SceneOptions::defaults());
    EXPECT_EQ(onMain([&] { return engine->status(cam.id); }), CameraAnalysisStatus::disabled);
    auto notices = onMain([&] { return engine->eventNotices(); });
    auto activity = onMain([&] { return engine->cameraActivity(); });
    auto overlays = onMain([&] { return engine->detectionOverlays(cam.id); });
    EXPECT_FALSE(notices.isTerminated());
    await(engine->shutdown());
    test::CoroutineLoop loop;
    EXPECT_TRUE(loop.drain(std::move(notices)).empty());
    EXPECT_TRUE(loop.drain(std::move(activity)).empty());
    EXPECT_TRUE(loop.drain(std::move(overlays)).empty());
    // After the stop a new stream ends at once.
    EXPECT_TRUE(loop.drain(onMain([&] { return engine->eventNotices(); })).empty());
}

TEST_F(EngineTest, RecordingRequirementsGoToTheRecordingManager) {
    const UUID cam = UUID::random();
    await(engine->setRecording(true, cam));
    EXPECT_TRUE(onMain([&] { return engine->isRecording(cam); }));
    await(engine->setRetention(0, 1'000'000));
    const auto prefs = onMain([&] { return engine->preferences(); });
    EXPECT_EQ(prefs.keepDays, 1);
    EXPECT_EQ(prefs.quotaGB, 100'000);
    onMain([&] { engine->setKeepAwake(false); });
    EXPECT_FALSE(onMain([&] { return engine->preferences().keepAwake; }));
    test::CoroutineLoop loop;
    EXPECT_EQ(loop.drain(onMain([&] { return engine->recordingIssues(); }), 1).size(), 1u);
    EXPECT_EQ(loop.drain(onMain([&] { return engine->syncSignals(); }), 1).size(), 1u);
}

TEST_F(EngineTest, AClipOfARangeWithoutRecordingsIsNone) {
    const auto cam = seed("Drive", unreachable("a"));
    (void)list();
    recording.settle();
    ASSERT_TRUE(onMain([&] { return recording.manager->archive() != nullptr; }));
    const auto now = std::chrono::system_clock::now();
    EXPECT_FALSE(await(engine->clipData(cam.id, now - 20s, now)));
    EXPECT_FALSE(await(engine->playback(cam.id, now - 20s, now)));
}

// MARK: Search and discovery

TEST_F(EngineTest, ASearchWithoutTheSearchBuiltInYieldsOneFailedUpdateAndStartsTheBackfillOnce) {
    test::CoroutineLoop loop;
    const auto updates = loop.drain(
        await(engine->search("person yesterday", {}, std::nullopt, std::nullopt, CameraSearchKind::person)));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].failed);
    EXPECT_TRUE(updates[0].events.empty());
    EXPECT_EQ(recording.search->startCount(), 1u);
    (void)loop.drain(await(engine->search("car", {}, std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(recording.search->startCount(), 1u);
}

// A search that yields once and then waits until it is cancelled.
class HangingSearch final : public SearchIndexing {
  public:
    void startIndexing(std::shared_ptr<RecordingIndex>) override {}
    void stopIndexing() override {}
    asio::awaitable<void> search(std::string, std::vector<CameraSnapshot>, std::optional<TimePoint>,
                                 std::optional<UUID>, std::optional<CameraSearchKind>,
                                 AsyncStream<CameraSearchUpdate>::Continuation out,
                                 std::shared_ptr<RecordingIndex>) override {
        out.yield(CameraSearchUpdate{{}, {}, true, false, false});
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
        try {
            co_await never.async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error&) {
            ended.set_value();
            throw;
        }
    }
    std::promise<void> ended;
};

TEST(EngineSearchTest, DroppingTheSearchStreamCancelsTheSearch) {
    ManualEngine f;
    auto hanging = std::make_shared<HangingSearch>();
    f.recording.finish();
    RecordingManager::Dependencies deps;
    deps.blocking = f.recording.pool.executor();
    deps.clock = f.recording.clock;
    deps.search = hanging;
    f.recording.manager = f.onMain([&] {
        return RecordingManager::create(f.recording.main.queue(), f.recording.defaults, f.recording.state,
                                        deps);
    });
    f.makeEngine();
    {
        test::CoroutineLoop loop;
        auto stream = f.await(f.engine->search("dog", {}, std::nullopt, std::nullopt, std::nullopt));
        EXPECT_EQ(loop.drain(std::move(stream), 1).size(), 1u);
    }
    EXPECT_EQ(hanging->ended.get_future().wait_for(10s), std::future_status::ready);
    f.TearDown();
}

TEST(EngineSearchTest, ASearchWhoseIndexCannotOpenThrowsAndStartsNoBackfill) {
    ManualEngine f;
    f.recording.finish();
    std::filesystem::remove_all(f.recording.state);
    { std::ofstream(f.recording.state) << "not a folder"; }
    f.recording.makeManager();
    f.makeEngine();
    EXPECT_ANY_THROW((void)f.await(f.engine->search("person", {}, std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(f.recording.search->startCount(), 0u);
    f.TearDown();
}

TEST_F(EngineTest, DiscoveryYieldsEachUsableCameraAndStopsTheRunWhenDropped) {
    auto source = AsyncStream<FoundCamera>::make();
    std::promise<void> runEnded;
    source.continuation.onTermination([&] { runEnded.set_value(); });
    std::promise<std::function<void()>> denied;
    findDevices = [&](std::function<void()> onDenied) {
        denied.set_value(onDenied);
        return std::move(source.stream);
    };
    auto stream = onMain([&] { return engine->discoverCameras(); });
    denied.get_future().get()();
    source.continuation.yield(FoundCamera{
        "127.0.0.1", FoundCamera::Kind::rtspOnly(554), FoundCamera::Source::scan, {}, {}, {}, {}});
    {
        test::CoroutineLoop loop;
        const auto updates = loop.drain(std::move(stream), 2);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates[0], DiscoveryUpdate::localNetworkDenied());
        ASSERT_EQ(updates[1].kind, DiscoveryUpdate::Kind::camera);
        EXPECT_EQ(updates[1].found->host, "127.0.0.1");
    }
    EXPECT_EQ(runEnded.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(EngineTest, DiscoveryEndsWhenTheRunEnds) {
    auto source = AsyncStream<FoundCamera>::make();
    findDevices = [&](std::function<void()>) { return std::move(source.stream); };
    auto stream = onMain([&] { return engine->discoverCameras(); });
    source.continuation.finish();
    test::CoroutineLoop loop;
    EXPECT_TRUE(loop.drain(std::move(stream)).empty());
}

// MARK: Quit

// The application's quit ends with the engine's shutdown and then the process: three
// cameras streaming both streams (each displayed on its substream and recording its
// main stream) and one that stopped reading after PLAY. Every session is torn down
// before the shutdown returns, with no limit to wait out on the cameras' clock: the
// camera pool is stopped at once after it, as the process would end. The camera that
// stopped reading holds nothing up and finds its TEARDOWN when it reads again.
TEST_F(EngineTest, ShutdownTearsDownEverySessionBeforeItReturns) {
    struct Stall {
        std::atomic<bool> reading{false};
        std::atomic<bool> playing{false};
    };
    auto stall = std::make_shared<Stall>();
    ScriptedRtspServer stalled([stall](ScriptedRtspServer::Session& s) -> asio::awaitable<void> {
        const bool played =
            static_cast<bool>(co_await s.answerUntilPlay(ScriptedRtspServer::h264SDP(), "STALL"));
        if (!played) co_return;
        stall->playing.store(true);
        while (!stall->reading.load()) co_await s.sleep(1ms);
        for (;;) {
            const bool more = static_cast<bool>(co_await s.readRequest());
            if (!more) co_return;
        }
    });
    std::vector<std::unique_ptr<GstRtspServer>> servers;
    std::vector<CameraSnapshot> streaming;
    for (int i = 0; i < 3; ++i) {
        GstRtspServer::Options options;
        options.path = "/main";
        options.morePaths = {"/sub"};
        options.width = 160;
        options.height = 120;
        options.fps = 10;
        options.bitrateKbit = 100;
        options.eventsFile = (recording.folder.path() / ("camera-" + std::to_string(i) + ".events")).string();
        servers.push_back(std::make_unique<GstRtspServer>(options));
        const std::string sub = "rtsp://127.0.0.1:" + std::to_string(servers.back()->port()) + "/sub";
        streaming.push_back(seed("Camera " + std::to_string(i), {servers.back()->url(), sub, {}, {}}));
    }
    const auto quiet = seed("Stalled", {stalled.url("/main"), {}, {}, {}});
    (void)list();
    std::vector<DisplaySinkHandle> displays;
    for (const auto& camera : streaming) {
        await(engine->setRecording(true, camera.id));
        displays.push_back(display());
        onMain([&] { engine->attachDisplay(displays.back(), camera.id, StreamQuality::sub(), {}); });
    }
    recording.settle();
    for (const auto& camera : streaming)
        EXPECT_TRUE(onMain([&] { return recording.manager->recorder(camera.id) != nullptr; }));

    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return done();
    };
    for (const auto& server : servers) {
        ASSERT_TRUE(
            until([&] { return server->count("PLAY /main") == 1 && server->count("PLAY /sub") == 1; }));
    }
    ASSERT_TRUE(until([&] { return stall->playing.load(); }));

    auto shutdown = asio::co_spawn(recording.main.queue().executor(), engine->shutdown(), asio::use_future);
    ASSERT_EQ(shutdown.wait_for(30s), std::future_status::ready);
    shutdown.get();
    live.stop();
    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 0u);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& server = *servers[i];
        EXPECT_TRUE(until([&] { return server.count("CLOSED") == 2; }));
        EXPECT_EQ(server.count("TEARDOWN /main"), 1u);
        EXPECT_EQ(server.count("TEARDOWN /sub"), 1u);
    }
    stall->reading.store(true);
    const auto teardownOf = [&] {
        for (const auto& r : stalled.requests())
            if (r.method == "TEARDOWN") return std::optional(r);
        return std::optional<ScriptedRtspServer::Request>();
    };
    ASSERT_TRUE(until([&] { return teardownOf().has_value(); }));
    EXPECT_EQ(teardownOf()->header("Session"), "STALL");

    // Nothing starts once the engine is down.
    onMain([&] { engine->startStoredCamera(quiet, {stalled.url("/main"), {}, {}, {}}); });
    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 0u);
}

}  // namespace
}  // namespace zt
