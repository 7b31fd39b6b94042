// The add-camera pane as the user meets it, offscreen, over a scripted engine:
// found by its identifiers, clicked and typed into.
#include <gtest/gtest.h>
#include <QAccessible>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/setup/AddCameraModel.hpp"
#include "Zentaro/setup/SetupViewTestSupport.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using P = DiagnosticProblem;
using S = DiagnosticStage;
using test::SetupView;
using Outcome = test::FakeEngineClient::AddOutcome;

class AddCameraViewTest : public ::testing::Test {
  protected:
    std::vector<QString> indicators() {
        std::vector<QString> out;
        for (int i = 0; i < 4; ++i) {
            auto* row = view->item(("stageRow" + std::to_string(i)).c_str());
            out.push_back(row ? row->property("indicator").toString() : QString());
        }
        return out;
    }

    ui::QtExecutionContext context;
    std::shared_ptr<test::FakeEngineClient> engine = std::make_shared<test::FakeEngineClient>();
    AddCameraModel model{engine, context.mainQueue()};
    std::unique_ptr<SetupView> view =
        std::make_unique<SetupView>("AddCameraView.qml", QVariantMap{{"model", QVariant::fromValue(&model)}});
};

TEST_F(AddCameraViewTest, TheFirstDisplayInvitesAScanAndShowsNoForm) {
    EXPECT_TRUE(SetupView::shown(view->item("camera-find")));
    EXPECT_TRUE(SetupView::shown(view->item("manual-camera-entry")));
    EXPECT_FALSE(SetupView::shown(view->item("scanningText")));
    EXPECT_FALSE(SetupView::shown(view->item("scanAgain")));
    EXPECT_FALSE(SetupView::shown(view->item("connectionForm")));
    EXPECT_FALSE(SetupView::shown(view->item("camera-name")));
    EXPECT_TRUE(engine->discoveries.empty());

    view->click(view->item("camera-find"));
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->discoveries.size() == 1; }));
    view->settle();
    EXPECT_TRUE(SetupView::shown(view->item("scanningText")));
    EXPECT_FALSE(SetupView::shown(view->item("camera-find")));
    DiscoveredCamera found;
    found.id = found.host = "10.0.0.7";
    found.model = "PX-9";
    found.candidate = CameraCandidate::manual("rtsp://10.0.0.7/");
    engine->discoveries[0].yield(DiscoveryUpdate::camera(found));
    engine->discoveries[0].finish();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model.discoveryState() == AddCameraModel::DiscoveryState::Finished; }));
    view->settle();
    EXPECT_TRUE(SetupView::shown(view->item("scanAgain")));
    EXPECT_FALSE(SetupView::shown(view->item("noCamerasText")));
    auto* row = view->item("deviceRow0");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(SetupView::text(test::findItem(row, "deviceTitle")), "PX-9");
    view->click(test::findItem(row, "deviceConnect"));
    EXPECT_TRUE(SetupView::shown(view->item("camera-rtsp-address")));
    EXPECT_EQ(SetupView::text(view->item("camera-rtsp-address")), "rtsp://10.0.0.7/");
    EXPECT_EQ(SetupView::text(view->item("camera-name")), "PX-9");
}

TEST_F(AddCameraViewTest, TypingAnAttemptAndItsFailureShowInTheFormAndTheRows) {
    view->click(view->item("manual-camera-entry"));
    auto* address = view->item("camera-rtsp-address");
    auto* connect = view->item("camera-connect");
    auto* password = view->item("cameraPassword");
    ASSERT_TRUE(SetupView::shown(address));
    EXPECT_TRUE(SetupView::shown(view->item("camera-sub-address")));
    EXPECT_EQ(password->property("echoMode").toInt(), 2);  // TextInput.Password
    EXPECT_EQ(indicators(), (std::vector<QString>{"number", "number", "number", "number"}));

    view->type(address, "   ");
    EXPECT_FALSE(SetupView::enabled(connect));
    view->type(view->item("camera-name"), "Porch");
    view->type(password, "s3cret");
    EXPECT_EQ(model.password(), "s3cret");
    // Return still submits the blank address.
    view->type(address, "", true);
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    view->settle();
    EXPECT_EQ(engine->adds[0].candidate.address, "   ");
    EXPECT_EQ(engine->adds[0].name, "Porch");
    EXPECT_EQ(engine->adds[0].password, "s3cret");
    EXPECT_EQ(SetupView::text(password), "");  // emptied at once
    EXPECT_EQ(indicators(), (std::vector<QString>{"active", "number", "number", "number"}));
    EXPECT_FALSE(SetupView::enabled(view->item("manual-camera-entry")));

    engine->finishAdd(Outcome::failing(
        P::authRejected, {DiagnosticUpdate::running(S::reach), DiagnosticUpdate::passed(S::reach),
                          DiagnosticUpdate::running(S::signIn)}));
    ASSERT_TRUE(test::processEventsUntil([&] { return !model.adding(); }));
    view->settle();
    EXPECT_EQ(indicators(), (std::vector<QString>{"passed", "failed", "number", "number"}));
    EXPECT_EQ(SetupView::text(view->item("problemMessage")), problemMessage(P::authRejected));
    EXPECT_FALSE(SetupView::shown(view->item("trustCertificate")));
    auto* copy = view->item("copyTechnicalLog");
    EXPECT_EQ(SetupView::text(copy), "Copy Technical Log");
    view->click(copy);
    EXPECT_EQ(SetupView::text(copy), "Technical Log Copied");
    EXPECT_EQ(SetupView::text(address), "   ");  // the form keeps what was typed
}

TEST_F(AddCameraViewTest, TheCardMovesUnderTheDiscoveryColumnBelow690PointsAndKeepsItsState) {
    view->click(view->item("manual-camera-entry"));
    view->type(view->item("camera-rtsp-address"), "rtsp://cam.local/");
    auto* column = view->item("discoveryColumn");
    auto* card = view->item("connectionCard");
    struct Case {
        int width;
        bool sideBySide;
    };
    for (const auto c : {Case{690, true}, Case{689, false}, Case{1200, true}, Case{400, false}}) {
        SCOPED_TRACE(c.width);
        view->resize({c.width, 760});
        const QPointF columnAt = column->mapToScene({0, 0});
        const QPointF cardAt = card->mapToScene({0, 0});
        EXPECT_EQ(columnAt.x(), 18);
        EXPECT_EQ(columnAt.y(), 8);
        if (c.sideBySide) {
            EXPECT_EQ(cardAt.y(), columnAt.y());
            EXPECT_NEAR(cardAt.x(), columnAt.x() + column->width() + 16, 1);
            EXPECT_NEAR(column->width(), card->width(), 1);
        } else {
            EXPECT_EQ(cardAt.x(), columnAt.x());
            EXPECT_NEAR(cardAt.y(), columnAt.y() + column->height() + 16, 1);
        }
        EXPECT_EQ(SetupView::text(view->item("camera-rtsp-address")), "rtsp://cam.local/");
    }
}

TEST_F(AddCameraViewTest, AChangedCertificateIsTrustedOnlyThroughTheDialog) {
    view->click(view->item("manual-camera-entry"));
    view->type(view->item("camera-rtsp-address"), "rtsps://cam.local/");
    view->click(view->item("camera-connect"));
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    engine->finishAdd(Outcome::failing(
        P::certificateChanged, {DiagnosticUpdate::passed(S::reach), DiagnosticUpdate::passed(S::signIn)}));
    ASSERT_TRUE(test::processEventsUntil([&] { return !model.adding(); }));
    view->settle();
    auto* dialog = view->object("trustDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->property("visible").toBool());
    view->click(view->item("trustCertificate"));
    ASSERT_TRUE(test::processEventsUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(engine->trusts, 0);
    auto* confirm = view->item("confirmTrust");
    ASSERT_NE(confirm, nullptr);
    view->click(confirm);
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->trusts == 1; }));
    view->settle();
    EXPECT_FALSE(SetupView::shown(view->item("problemBlock")));
    EXPECT_EQ(indicators(), (std::vector<QString>{"number", "number", "number", "number"}));
    EXPECT_EQ(engine->adds.size(), 1u);
    EXPECT_TRUE(SetupView::enabled(view->item("camera-connect")));
}

TEST_F(AddCameraViewTest, ASuccessHidesTheFormAndShowsTheResult) {
    view->click(view->item("manual-camera-entry"));
    view->type(view->item("camera-name"), "Yard");
    view->type(view->item("camera-rtsp-address"), "rtsp://cam.local/");
    view->click(view->item("camera-connect"));
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    const CameraSnapshot snapshot{UUID::random(), "Yard"};
    engine->finishAdd(Outcome::succeeding(
        snapshot, {DiagnosticUpdate::passed(S::reach), DiagnosticUpdate::passed(S::signIn),
                   DiagnosticUpdate::passed(S::streams), DiagnosticUpdate::passed(S::firstFrame)}));
    ASSERT_TRUE(test::processEventsUntil([&] { return model.isSaved(); }));
    view->settle();
    EXPECT_FALSE(SetupView::shown(view->item("connectionForm")));
    EXPECT_TRUE(SetupView::shown(view->item("cameraAdded")));
    EXPECT_EQ(indicators(), (std::vector<QString>{"passed", "passed", "passed", "passed"}));
    QString shown;
    QObject::connect(&model, &AddCameraModel::showLiveRequested, [&](const QString& id) { shown = id; });
    view->click(view->item("viewLive"));
    EXPECT_EQ(shown.toStdString(), snapshot.id.toString());
}

TEST_F(AddCameraViewTest, ThePaneGoingAwayEndsTheAttempt) {
    view->click(view->item("manual-camera-entry"));
    view->type(view->item("camera-rtsp-address"), "rtsp://cam.local/");
    view->click(view->item("camera-connect"));
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 1; }));
    view->destroyRoot();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine->addsRunning == 0; }));
    EXPECT_FALSE(model.adding());
    EXPECT_EQ(model.problem(), std::nullopt);
}

// What a screen reader says for each control of the form: the words the user sees.
TEST_F(AddCameraViewTest, EveryControlIsNamedByTheWordsItShows) {
    struct Case {
        const char* item;
        const char* name;
    };
    const Case start[] = {
        {"camera-find", "Find Cameras"},
        {"manual-camera-entry", "Enter an RTSP address instead…"},
    };
    const Case form[] = {
        {"camera-name", "Camera name"},
        {"camera-rtsp-address", "RTSP address"},
        {"camera-sub-address", "Substream RTSP address (optional)"},
        {"cameraUsername", "Username (optional)"},
        {"cameraPassword", "Password (optional)"},
        {"camera-connect", "Connect"},
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.item);
        QQuickItem* target = view->item(c.item);
        ASSERT_TRUE(SetupView::shown(target));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
    };
    for (const Case& c : start) check(c);
    view->click(view->item("manual-camera-entry"));
    view->settle();
    for (const Case& c : form) check(c);
}

}  // namespace
}  // namespace zt::app
