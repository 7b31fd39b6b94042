// The small "Recording" panel that shows the recorder's current issue.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <memory>

#include "ZTEngine/archive/RecordingIssue.hpp"

class QQmlEngine;

namespace zt::app {

QString recordingIssueMessage(RecordingIssue issue);

// Makes a fresh centred panel per issue; the panel is never reused.
class RecordingIssuePanels {
  public:
    static constexpr int width = 380;
    static constexpr int height = 145;

    explicit RecordingIssuePanels(QQmlEngine& engine);
    ~RecordingIssuePanels();

    // Closes the panel on screen (if any) and forgets it; with an issue shows a new one.
    void show(std::optional<RecordingIssue> issue);
    // Closes the panel but keeps it (quit).
    void closePanel();
    // The last panel shown, open or closed by the user; null after a cleared issue.
    QQuickWindow* panel() const { return panel_.data(); }

  private:
    QQmlEngine& engine_;
    QPointer<QQuickWindow> panel_;
};

}  // namespace zt::app
