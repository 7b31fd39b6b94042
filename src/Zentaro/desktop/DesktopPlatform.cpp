/*
 * Answers the window model's questions about the application's windows through Qt, and raises a
 * window on request.
 */
#include "Zentaro/desktop/DesktopPlatform.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Zentaro/desktop/ScreenSource.hpp"

namespace zt {

std::vector<DesktopWindowInfo> QtDesktopPlatform::windows() const {
    std::vector<DesktopWindowInfo> out;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowFlags flags = window->flags();
        // The types are compared whole because Qt's window types share bits: Qt::Tool contains the
        // bits of Qt::Popup and Qt::Dialog, so a bit test would also match other kinds.
        const Qt::WindowType type = window->type();
        out.push_back(
            {window->isVisible(), !(flags & Qt::FramelessWindowHint),
             type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen});
    }
    return out;
}

bool QtDesktopPlatform::isVisible(const QWindow& window) const {
    return window.isVisible();
}

void QtDesktopPlatform::makeKey(QWindow& window) {
    window.raise();
    window.requestActivate();
}

std::string QtDesktopPlatform::screenKey(const QWindow& window) const {
    return QtScreenSource::key(window.screen());
}

}  // namespace zt
