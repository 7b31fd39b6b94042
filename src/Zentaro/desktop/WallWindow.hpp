// The platform window of one wall: frameless, black, full screen on its screen,
// present on every desktop, taking pointer and key input itself.
#pragma once

#include <functional>
#include <string>

#include <QtQml/qqmlregistration.h>
#include <QQuickView>

#include "Zentaro/desktop/DesktopWindows.hpp"
#include "Zentaro/desktop/WallWindowCore.hpp"
#include "Zentaro/shell/Appearance.hpp"

class QQmlEngine;

namespace zt {

class WallWindow : public QQuickView, public WallSurface {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window model")
  public:
    // The content is WallView.qml (module Zentaro.Desktop) with the controls and the close action.
    WallWindow(QQmlEngine* engine, WallControls& controls, const ScreenInfo& screen, Appearance appearance,
               std::function<void()> close);
    ~WallWindow() override;

    void setFrame(const QRect& frame) override;
    void orderFront() override;
    void makeKey() override;
    void closeWindow() override;
    bool pointerInside() const override;
    bool applicationActive() const override;
    void setCursorHidden(bool hidden) override;
    void attached(WallWindowCore* core) override { core_ = core; }

    // For the content's "Exit" button.
    Q_INVOKABLE void leaveWallMode();

  protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;

  private:
    void placeOnScreen();

    std::string screenKey_;
    QRect frame_;
    std::function<void()> close_;
    WallWindowCore* core_ = nullptr;
    bool cursorHidden_ = false;
    bool stickyAsked_ = false;
};

// Makes real wall windows for the model; deletes them only from the event loop, since
// a wall often ends inside its own key handler.
DesktopWindows::WallFactory makeWallWindowFactory(QQmlEngine* engine);

}  // namespace zt
