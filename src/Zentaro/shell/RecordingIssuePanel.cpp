/*
 * Shows a recording issue in a small window built from QML. Each call to show() first drops the
 * earlier panel, then loads the component, passes the message in as an initial property, centres
 * the window and brings it to the front. A load failure is logged and leaves no panel.
 */
#include "Zentaro/shell/RecordingIssuePanel.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include "ZTFoundation/ZTLog.hpp"
#include "ZTUI/QmlModules.hpp"

namespace zt::app {

QString recordingIssueMessage(RecordingIssue issue) {
    switch (issue) {
        case RecordingIssue::storageUnavailable:
            return QObject::tr("The recording drive is unavailable. Recording will resume when it returns.");
        case RecordingIssue::indexUnavailable:
            return QObject::tr("Zentaro could not update the recording index.");
        case RecordingIssue::writeFailed:
            return QObject::tr(
                "Zentaro could not finish writing a recording. Check the drive and available space.");
        case RecordingIssue::lowSpace:
            return QObject::tr(
                "The recording drive has less than 5% free space. Zentaro is removing older clips to free "
                "space.");
        case RecordingIssue::folderNotPrivate:
            return QObject::tr("The recording folder can be changed by other users.");
    }
    // Reached only by a value outside the listed cases, and gives an empty message.
    return {};
}

RecordingIssuePanels::RecordingIssuePanels(QQmlEngine& engine) : engine_(engine) {}

RecordingIssuePanels::~RecordingIssuePanels() {
    // The window may already be gone, in which case the pointer is null and delete does nothing.
    delete panel_.data();
}

void RecordingIssuePanels::closePanel() {
    if (panel_) panel_->close();
}

void RecordingIssuePanels::show(std::optional<RecordingIssue> issue) {
    if (panel_) {
        panel_->close();
        panel_->deleteLater();
    }
    // Cleared before anything can fail, so panel() gives null after a cleared issue or a failed
    // load and never the old window.
    panel_ = nullptr;
    if (!issue) return;
    QQmlComponent component(&engine_, ui::qmlModuleFile(QStringLiteral("Zentaro.Shell"),
                                                        QStringLiteral("RecordingIssuePanel.qml")));
    if (component.isError()) {
        ZTLog::logger("app").error("Recording panel failed to load: {}",
                                   component.errorString().toStdString());
        return;
    }
    QObject* object = component.createWithInitialProperties({{"message", recordingIssueMessage(*issue)}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        ZTLog::logger("app").error("Recording panel failed to load: {}",
                                   component.errorString().toStdString());
        // The object may exist without being a window, so it is freed here; a null one is
        // harmless.
        delete object;
        return;
    }
    // Keeps the QML engine's garbage collector from deleting a window that this class deletes
    // itself.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half the size is taken from the centre to get the top left corner. For a 1920 by 1040
        // area at 0,0 the centre is 959,519, so a 380 by 145 window goes to 769,447.
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    panel_ = window;
    window->show();
    window->raise();
    window->requestActivate();
}

}  // namespace zt::app
