/*
 * Shows one wall as a Qt Quick window and reports its input to the attached WallWindowCore. The
 * factory builds the window, the core registers itself through attached(), and from then on
 * event() offers pointer and key input to the core before Qt Quick handles it. The core acts on
 * the window in turn through the WallSurface interface. core_ is a plain pointer and may be null,
 * in which case input goes to the content alone.
 */
#include "Zentaro/desktop/WallWindow.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QScreen>

#include "ZTUI/QmlModules.hpp"
#include "Zentaro/desktop/DesktopX11.hpp"
#include "Zentaro/desktop/ScreenSource.hpp"
#include "Zentaro/desktop/TrayMenu.hpp"

namespace zt {

WallWindow::WallWindow(QQmlEngine* engine, WallControls& controls, const ScreenInfo& screen,
                       Appearance appearance, std::function<void()> close)
    : QQuickView(engine, nullptr), screenKey_(screen.key), frame_(screen.geometry), close_(std::move(close)) {
    setObjectName(QStringLiteral("wallWindow"));
    setTitle(QStringLiteral("Zentaro Wall Mode"));
    setFlags(Qt::Window | Qt::FramelessWindowHint);
    setColor(Qt::black);
    setResizeMode(QQuickView::SizeRootObjectToView);
    // The root object gets these values as it is created, so they must be set before setSource()
    // loads the file.
    setInitialProperties({{"controls", QVariant::fromValue(&controls)},
                          {"wall", QVariant::fromValue(static_cast<QObject*>(this))},
                          {"appearance", QString::fromUtf8(rawValue(appearance).data())}});
    setSource(ui::qmlModuleFile(QStringLiteral("Zentaro.Desktop"), QStringLiteral("WallView.qml")));
    placeOnScreen();
}

WallWindow::~WallWindow() = default;

void WallWindow::placeOnScreen() {
    // The screen is looked up by key each time, since a kept QScreen pointer could dangle after an
    // unplug. If it is gone, only the frame applies.
    if (QScreen* screen = QtScreenSource::screen(screenKey_)) setScreen(screen);
    setGeometry(frame_);
}

void WallWindow::setFrame(const QRect& frame) {
    frame_ = frame;
    placeOnScreen();
    // A hidden wall just keeps the new frame, and orderFront() shows it there later.
    if (isVisible()) {
        showFullScreen();
        requestUpdate();
    }
}

void WallWindow::orderFront() {
    placeOnScreen();
    showFullScreen();
    raise();
}

void WallWindow::exposeEvent(QExposeEvent* event) {
    QQuickView::exposeEvent(event);
    // The window manager takes state requests only for windows it already manages.
    if (isExposed() && !stickyAsked_) {
        // One request per showing is enough; closeWindow() clears the flag so that a reopened
        // window asks again.
        stickyAsked_ = true;
        setStickyOnX11(*this);
    }
}

void WallWindow::makeKey() {
    requestActivate();
}

void WallWindow::closeWindow() {
    stickyAsked_ = false;
    close();
}

bool WallWindow::pointerInside() const {
    return isVisible() && geometry().contains(QCursor::pos(screen()));
}

bool WallWindow::applicationActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void WallWindow::setCursorHidden(bool hidden) {
    // event() reads this flag so that only the first move after hiding has to restore the cursor.
    cursorHidden_ = hidden;
    if (hidden) {
        setCursor(Qt::BlankCursor);
    } else {
        unsetCursor();
    }
}

void WallWindow::leaveWallMode() {
    if (close_) {
        auto action = close_;  // ends this window
        action();
    }
}

// Pointer events are reported and still reach the content, while a key the core accepts stops
// here.
bool WallWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            if (event->type() == QEvent::MouseMove && cursorHidden_) setCursorHidden(false);
            if (core_) core_->pointerActivity();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (core_ && core_->keyPress(key->key(), key->modifiers(), key->text(), key->isAutoRepeat())) {
                return true;  // the core may be gone now; this window lives until the loop deletes it
            }
            break;
        }
        default:
            break;
    }
    return QQuickView::event(event);
}

DesktopWindows::WallFactory makeWallWindowFactory(QQmlEngine* engine) {
    return [engine](EngineClient*, WallControls& controls, const ScreenInfo& screen, Appearance appearance,
                    std::function<void()> close) -> std::shared_ptr<WallSurface> {
        auto* window = new WallWindow(engine, controls, screen, appearance, std::move(close));
        return std::shared_ptr<WallSurface>(window, [](WallSurface* surface) {
            auto* wall = static_cast<WallWindow*>(surface);
            // Detaching comes first because deletion waits for the event loop, and events
            // delivered until then must not reach the core.
            wall->attached(nullptr);
            wall->deleteLater();
        });
    };
}

}  // namespace zt
