// The add-camera pane's contrast read from the pixels a user sees, in both schemes, on a
// real X server with GL: the failure message and every text at 4.5:1 or more, the marks
// of a passed and a failed step at 3:1 or more.
#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ZTUI/QmlModules.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/setup/AddCameraModel.hpp"
#include "Zentaro/shell/WindowPreferences.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/ContrastProbe.hpp"
#include "support/qt/MesaLeaks.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using P = DiagnosticProblem;
using S = DiagnosticStage;
using Outcome = test::FakeEngineClient::AddOutcome;

class AddCameraContrastXvfbTest : public ::testing::TestWithParam<Appearance> {
  protected:
    void SetUp() override {
        preferences.setAppearance(GetParam());
        ui::provideSingleton(engine, preferences);
        window.resize(1000, 760);
        window.setColor(preferences.windowColor());  // what the main window shows behind the pane
        QQmlComponent component(
            &engine, ui::qmlModuleFile(QStringLiteral("Zentaro.Setup"), QStringLiteral("AddCameraView.qml")));
        root.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}})));
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        root->setParentItem(window.contentItem());
        root->setSize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        if (root) root->setParentItem(nullptr);
        (void)window.grabWindow();
        root.reset();
    }
    QQuickItem* item(QQuickItem* in, const char* name) {
        auto* found = test::findItem(in, QString::fromLatin1(name));
        if (!found) ADD_FAILURE() << "no item " << name;
        return found;
    }
    void settle() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        (void)window.grabWindow();
        QCoreApplication::processEvents();
    }

    ui::QtExecutionContext context;
    std::shared_ptr<test::FakeEngineClient> fake = std::make_shared<test::FakeEngineClient>();
    AddCameraModel model{fake, context.mainQueue()};
    WindowPreferences preferences;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

TEST_P(AddCameraContrastXvfbTest, TheFailedAttemptReadsClearly) {
    model.select(-1);
    model.setAddress(QStringLiteral("rtsp://10.0.0.9/"));
    model.connectCamera();
    ASSERT_TRUE(test::processEventsUntil([&] { return fake->addsRunning == 1; }));
    fake->finishAdd(Outcome::failing(P::authRejected,
                                     {DiagnosticUpdate::running(S::reach), DiagnosticUpdate::passed(S::reach),
                                      DiagnosticUpdate::running(S::signIn)}));
    ASSERT_TRUE(test::processEventsUntil([&] { return !model.adding(); }));
    settle();
    const QImage shot = window.grabWindow();
    const char* scheme = GetParam() == Appearance::dark ? "dark" : "light";
    QQuickItem* content = window.contentItem();

    // Marks and numbers sit in the first 34 points of a step row.
    auto markOf = [&](const char* row) {
        QQuickItem* r = item(content, row);
        return r ? test::inkContrast(shot, r->mapRectToScene(QRectF(0, 0, 34, r->height()))) : 0.0;
    };
    struct Probe {
        const char* what;
        double contrast;
        double least;
    };
    const Probe probes[] = {
        {"failure message", test::inkContrast(shot, item(content, "problemMessage")), 4.5},
        {"passed step's mark", markOf("stageRow0"), 3.0},
        {"failed step's mark", markOf("stageRow1"), 3.0},
        {"step number", markOf("stageRow2"), 4.5},
        {"step title", test::inkContrast(shot, item(item(content, "stageRow2"), "stageTitle")), 4.5},
        {"field label", test::inkContrast(shot, item(content, "addressLabel")), 4.5},
    };
    for (const auto& p : probes) {
        std::printf("contrast: add pane %s, %s scheme: %.2f\n", p.what, scheme, p.contrast);
        EXPECT_GE(p.contrast, p.least) << p.what << " in the " << scheme << " scheme";
    }
    // The card stands on a raised surface of the scheme, not a grey that darkens the light one.
    QQuickItem* card = item(content, "connectionCard");
    ASSERT_NE(card, nullptr);
    const QColor cardColour = shot.pixelColor(card->mapToScene(QPointF(card->width() - 4, 20)).toPoint());
    EXPECT_EQ(cardColour.rgb(), preferences.surfaceColor().rgb()) << scheme;
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, AddCameraContrastXvfbTest,
                         ::testing::Values(Appearance::light, Appearance::dark));

}  // namespace
}  // namespace zt::app
