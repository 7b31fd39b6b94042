#include "Zentaro/desktop/TrayMenu.hpp"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlEngine>
#include <QScreen>

#include "ZTUI/QmlModules.hpp"
#include "Zentaro/desktop/MenuThumbnail.hpp"
#include "Zentaro/desktop/PictureInPicture.hpp"
#include "Zentaro/desktop/WallWindow.hpp"

namespace zt {

namespace {

// A video camera drawn in white, for themes without "camera-video".
QIcon fallbackIcon() {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(QRectF(4, 12, 26, 20), 4, 4);
    const QPointF lens[] = {{31, 22}, {41, 14}, {41, 30}};
    p.drawPolygon(lens, 3);
    return QIcon(pixmap);
}

// The panel's window. Mapping a window on X11 brings two exposures at once (the
// toolkit's own when the map is confirmed, then the server's); each would render and
// present a whole frame while the GUI thread waits, so the thumbnails' reports would
// queue behind a second frame that shows nothing new. While the window stays exposed,
// a further exposure asks for the next frame instead, which damage gets all the same.
class PanelView : public QQuickView {
  public:
    explicit PanelView(QQmlEngine* engine) : QQuickView(engine, nullptr) {}

  protected:
    void exposeEvent(QExposeEvent* event) override {
        if (isExposed() && rendered_) {
            update();
            return;
        }
        rendered_ = false;
        QQuickView::exposeEvent(event);
        rendered_ = isExposed();
    }
    void hideEvent(QHideEvent* event) override {
        rendered_ = false;
        QQuickView::hideEvent(event);
    }

  private:
    bool rendered_ = false;
};

}  // namespace

QPoint trayPanelPosition(const QRect& icon, QSize panel, const QRect& available) {
    const int maxX = available.right() + 1 - panel.width();
    if (icon.isEmpty()) return {std::max(available.left(), maxX), available.top()};
    const int x =
        std::clamp(icon.center().x() - panel.width() / 2, available.left(), std::max(available.left(), maxX));
    const bool iconAtTop = icon.center().y() < available.center().y();
    int y = iconAtTop ? icon.bottom() + 1 : icon.top() - panel.height();
    const int maxY = available.bottom() + 1 - panel.height();
    y = std::clamp(y, available.top(), std::max(available.top(), maxY));
    return {x, y};
}

TrayMenu::TrayMenu(CameraMenu& menu, MenuPresentationTiming& timing, QQmlEngine* engine, QObject* parent)
    : QObject(parent), menu_(menu), timing_(timing), engine_(engine) {
    icon_.setIcon(QIcon::fromTheme(QStringLiteral("camera-video"), fallbackIcon()));
    icon_.setToolTip(QStringLiteral("Zentaro"));
    contextMenu_.addAction(tr("Open Zentaro"), &menu_, [this] { menu_.openZentaro(); });
    contextMenu_.addAction(tr("Quit Zentaro"), &menu_, [this] { menu_.quitZentaro(); });
    icon_.setContextMenu(&contextMenu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayMenu::onActivated);
    icon_.show();
}

TrayMenu::~TrayMenu() {
    hidePanel();
}

void TrayMenu::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    // The host tells us of the click only now: the opening is measured from here.
    timing_.beginAtActivation();
    togglePanel();
}

void TrayMenu::togglePanel() {
    if (panel_ && panel_->isVisible()) {
        hidePanel();
    } else {
        showPanel();
    }
}

void TrayMenu::showPanel() {
    if (!panel_) {
        panel_ = std::make_unique<PanelView>(engine_);
        panel_->setObjectName(QStringLiteral("trayPanel"));
        panel_->setTitle(QStringLiteral("Zentaro"));
        panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        panel_->setColor(QColor(30, 30, 30));
        panel_->setResizeMode(QQuickView::SizeViewToRootObject);
        // Opening again reuses the scene and its textures instead of building them anew.
        panel_->setPersistentGraphics(true);
        panel_->setPersistentSceneGraph(true);
        panel_->setInitialProperties({{"menu", QVariant::fromValue(&menu_)}});
        panel_->setSource(
            ui::qmlModuleFile(QStringLiteral("Zentaro.Desktop"), QStringLiteral("TrayPanel.qml")));
        connect(panel_.get(), &QWindow::activeChanged, this, [this] {
            // Clicking elsewhere closes the panel, as a menu would.
            // A click on the icon itself toggles the panel closed when it arrives.
            if (panel_->isActive()) {
                wasActive_ = true;
            } else if (wasActive_ && panel_->isVisible() && !icon_.geometry().contains(QCursor::pos())) {
                hidePanel();
            }
        });
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect iconRect = icon_.geometry();
    if (!iconRect.isEmpty()) {
        if (QScreen* at = QGuiApplication::screenAt(iconRect.center())) screen = at;
    }
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    QSize size = panel_->size();
    if (auto* root = panel_->rootObject()) size = QSize(panelWidth, static_cast<int>(root->implicitHeight()));
    if (screen) panel_->setScreen(screen);
    panel_->setGeometry(QRect(trayPanelPosition(iconRect, size, available), size));
    wasActive_ = false;
    menu_.contentShown();
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
}

void TrayMenu::hidePanel() {
    if (!panel_ || !panel_->isVisible()) return;
    panel_->hide();
    menu_.contentRemoved();
}

}  // namespace zt
