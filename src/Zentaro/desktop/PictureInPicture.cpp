/*
 * Shows one camera in a frameless window that stays on top, with its content loaded from QML.
 * Escape and a close from the window manager do not close the window directly: they run
 * dismissPicture, and the window really closes through closeWindow(). Resizes are corrected to the
 * size fitPictureSize() gives for the current screen.
 */
#include "Zentaro/desktop/PictureInPicture.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>

#include "ZTUI/QmlModules.hpp"
#include "Zentaro/desktop/DesktopX11.hpp"
#include "Zentaro/desktop/PictureInPictureGeometry.hpp"
#include "Zentaro/desktop/TrayMenu.hpp"

namespace zt {

PicturePanel::PicturePanel(QQmlEngine* engine, const QRect& contentRect) : QQuickView(engine, nullptr) {
    setObjectName(QStringLiteral("picturePanel"));
    setTitle(tr("Picture in Picture"));
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setColor(Qt::black);
    setMinimumSize({PicturePanelMetrics::minimumWidth, PicturePanelMetrics::minimumHeight});
    setResizeMode(QQuickView::SizeRootObjectToView);
    setGeometry(contentRect);
}

void PicturePanel::setContent(EngineClient* engine, const CameraSnapshot& camera, Appearance appearance,
                              std::function<void()> close, std::function<void()> openMain) {
    // The camera fields and callbacks are stored before the QML is loaded, so items reading them
    // through the panel property during loading find the new content.
    engine_ = engine;
    cameraId_ = QString::fromStdString(camera.id.toString());
    cameraName_ = QString::fromStdString(camera.name);
    close_ = std::move(close);
    openMain_ = std::move(openMain);
    // New content, so the earlier camera's video goes with the old items.
    setSource(QUrl());
    setInitialProperties({{"panel", QVariant::fromValue(static_cast<QObject*>(this))},
                          {"appearance", QString::fromUtf8(rawValue(appearance).data())}});
    setSource(ui::qmlModuleFile(QStringLiteral("Zentaro.Desktop"), QStringLiteral("PicturePanel.qml")));
    Q_EMIT contentChanged();
}

void PicturePanel::orderFront() {
    show();
    raise();
}

void PicturePanel::exposeEvent(QExposeEvent* event) {
    QQuickView::exposeEvent(event);
    // The window manager takes state requests only for windows it already manages.
    if (isExposed() && !stickyAsked_) {
        // Expose events repeat, so the flag limits this to one request per showing. closeWindow()
        // clears it, and the next showing asks again.
        stickyAsked_ = true;
        setStickyOnX11(*this);
    }
}

void PicturePanel::closeWindow() {
    // Set before close(), because closeEvent() would otherwise ignore the close and run the
    // dismissal instead.
    closing_ = true;
    stickyAsked_ = false;
    close();
}

void PicturePanel::runDismiss() {
    if (dismissPicture) {
        auto action = dismissPicture;  // forgets this panel
        action();
    }
}

void PicturePanel::closePanel() {
    if (close_) {
        // Called through a copy, so the running function survives if the callback replaces or
        // clears the member.
        auto action = close_;
        action();
    }
}

void PicturePanel::openInApp() {
    if (openMain_) {
        auto action = openMain_;
        action();
    }
}

void PicturePanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        runDismiss();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void PicturePanel::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QQuickView::closeEvent(event);
        return;
    }
    // The window manager's close goes through the model, which closes us.
    event->ignore();
    runDismiss();
}

void PicturePanel::resizeEvent(QResizeEvent* event) {
    QQuickView::resizeEvent(event);
    // Skips the resize made by the correction below, so it does not schedule another one.
    if (fitting_) return;
    std::optional<QSize> bound;
    // Without a screen the bound stays empty and the size is fitted without a screen limit.
    if (QScreen* s = screen()) bound = s->availableGeometry().size();
    const QSize fitted = fitPictureSize(size(), bound);
    // An already fitting size ends the correction here. Otherwise the timer takes the panel as its
    // context, so a pending resize is dropped if the panel is destroyed first.
    if (fitted == size()) return;
    // Set after this event: a resize inside the handler fights the window manager.
    QTimer::singleShot(0, this, [this, fitted] {
        fitting_ = true;
        resize(fitted);
        fitting_ = false;
    });
}

DesktopWindows::PanelFactory makePicturePanelFactory(QQmlEngine* engine) {
    return [engine](const QRect& contentRect) -> std::shared_ptr<PictureSurface> {
        auto* panel = new PicturePanel(engine, contentRect);
        // Deletion is deferred to the event loop, since the last reference may be released from
        // within one of the panel's own event handlers, such as Escape running the dismissal. The
        // engine is held as a plain pointer and must outlive the factory's use.
        return std::shared_ptr<PictureSurface>(
            panel, [](PictureSurface* surface) { static_cast<PicturePanel*>(surface)->deleteLater(); });
    };
}

}  // namespace zt
