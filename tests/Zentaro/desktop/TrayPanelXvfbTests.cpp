// The tray panel's pictures on a real X server with GL: what the server shows after
// each opening, after a picture changes and after another window uncovers the panel.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

#include "Zentaro/desktop/DesktopQtRig.hpp"
#include "support/qt/MesaLeaks.hpp"

namespace zt::test {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const MenuImage> colourImage(int width, int height, QColor colour) {
    auto image = std::make_shared<MenuImage>();
    image->width = width;
    image->height = height;
    image->rgba.resize(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        image->rgba[i] = static_cast<std::uint8_t>(colour.red());
        image->rgba[i + 1] = static_cast<std::uint8_t>(colour.green());
        image->rgba[i + 2] = static_cast<std::uint8_t>(colour.blue());
        image->rgba[i + 3] = 255;
    }
    return image;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

// A pane the size of the screen that covers the panel while it is shown.
class Cover : public QRasterWindow {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::green);
    }
};

struct PanelRig {
    DesktopQtRig rig;
    std::vector<CameraSnapshot> cameras = cameraList(2);
    TrayMenu* tray = nullptr;
    QList<QQuickItem*> thumbnails;

    PanelRig() {
        rig.model->setCameras(cameras);
        rig.menuEngine.cache[cameras[0].id] = colourImage(640, 360, Qt::red);
        rig.menuEngine.cache[cameras[1].id] = colourImage(640, 360, Qt::blue);
        tray = &rig.makeTray();
    }
    // Opens the panel as a click would and waits for the end of the measured opening.
    ::testing::AssertionResult open() {
        rig.posts->clear();
        rig.timing->beginAtActivation();
        tray->showPanel();
        if (!QTest::qWaitForWindowExposed(tray->panel()))
            return ::testing::AssertionFailure() << "not exposed";
        thumbnails = findItems(tray->panel(), "trayThumbnail");
        if (!processEventsUntil([&] { return !rig.timing->intervalOpen(); }, 10s))
            return ::testing::AssertionFailure() << "the opening never ended";
        const auto records = rig.posts->records();
        if (records.empty() || records.back().message != "cache_hit=true")
            return ::testing::AssertionFailure() << "ended without its thumbnails";
        return ::testing::AssertionSuccess();
    }
    // The pixels the X server holds for the panel, not a render of the scene.
    QImage onScreen() const {
        return QGuiApplication::primaryScreen()->grabWindow(tray->panel()->winId()).toImage();
    }
    QColor at(const QImage& shot, int tile, qreal fx, qreal fy) const {
        QQuickItem* item = thumbnails[tile];
        const QPointF p = item->mapToScene({item->width() * fx, item->height() * fy});
        return shot.pixelColor(p.toPoint());
    }
};

TEST(TrayPanelXvfbTest, EveryOpeningDrawsItsPicturesAndAChangedPictureReplacesTheOldOne) {
    PanelRig p;
    ASSERT_TRUE(p.open());
    ASSERT_EQ(p.thumbnails.size(), 2);
    QImage shot = p.onScreen();
    EXPECT_TRUE(near(p.at(shot, 0, 0.5, 0.5), Qt::red)) << p.at(shot, 0, 0.5, 0.5).name().toStdString();
    EXPECT_TRUE(near(p.at(shot, 1, 0.5, 0.5), Qt::blue));
    // The rounded corner shows the panel behind the tile (in the window's scheme), not the picture.
    const QColor panelColour = p.tray->panel()->rootObject()->property("color").value<QColor>();
    EXPECT_TRUE(near(p.at(shot, 0, 0.01, 0.01), panelColour))
        << p.at(shot, 0, 0.01, 0.01).name().toStdString();

    // Unchanged pictures are drawn, and reported, again for the next opening.
    p.tray->hidePanel();
    ASSERT_TRUE(p.open());

    // A new picture for the same camera is shown, not the one drawn before.
    p.tray->hidePanel();
    p.rig.menuEngine.cache[p.cameras[0].id] = colourImage(640, 360, Qt::yellow);
    ASSERT_TRUE(p.open());
    EXPECT_TRUE(processEventsUntil([&] { return near(p.at(p.onScreen(), 0, 0.5, 0.5), Qt::yellow); }))
        << p.at(p.onScreen(), 0, 0.5, 0.5).name().toStdString();
    shot = p.onScreen();
    EXPECT_TRUE(near(p.at(shot, 1, 0.5, 0.5), Qt::blue));
}

TEST(TrayPanelXvfbTest, APanelUncoveredWhileShownIsDrawnAgain) {
    PanelRig p;
    ASSERT_TRUE(p.open());
    Cover cover;
    cover.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setGeometry(p.tray->panel()->geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(cover.winId()).toImage();
            return !shot.isNull() && near(shot.pixelColor(shot.rect().center()), Qt::green);
        },
        5s));
    cover.hide();
    // The server keeps nothing of a covered window: the panel must draw the area anew.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const QImage shot = p.onScreen();
            return near(p.at(shot, 0, 0.5, 0.5), Qt::red) && near(p.at(shot, 1, 0.5, 0.5), Qt::blue);
        },
        5s))
        << p.at(p.onScreen(), 0, 0.5, 0.5).name().toStdString();
    EXPECT_TRUE(p.tray->panel()->isVisible());
}

}  // namespace
}  // namespace zt::test
