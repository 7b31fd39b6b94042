// The tray icon: a click toggles the camera panel under it, its context menu holds
// "Open Zentaro" and "Quit Zentaro". Without a tray host every action stays in the
// main window.
#pragma once

#include <memory>

#include <QMenu>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>

#include "Zentaro/desktop/CameraMenu.hpp"

class QQmlEngine;

namespace zt {

// Where the panel opens: under (or over) the icon, inside the available area; at the
// area's top right when the host gives no icon geometry.
QPoint trayPanelPosition(const QRect& icon, QSize panel, const QRect& available);

class TrayMenu : public QObject {
    Q_OBJECT
  public:
    static constexpr int panelWidth = 320;

    TrayMenu(CameraMenu& menu, MenuPresentationTiming& timing, QQmlEngine* engine, QObject* parent = nullptr);
    ~TrayMenu() override;

    static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QSystemTrayIcon& icon() { return icon_; }
    QQuickView* panel() const { return panel_.get(); }
    void togglePanel();
    void showPanel();
    void hidePanel();

  private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    CameraMenu& menu_;
    MenuPresentationTiming& timing_;
    QQmlEngine* engine_;
    QSystemTrayIcon icon_;
    QMenu contextMenu_;
    std::unique_ptr<QQuickView> panel_;
    bool wasActive_ = false;
};

}  // namespace zt
