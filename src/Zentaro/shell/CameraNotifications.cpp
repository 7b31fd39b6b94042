/*
 * Limits how often scene notices become desktop notifications. An entry in batches_ is an open
 * window for one camera and kind: post delivers at once when there is none, and otherwise only
 * keeps the newest notice and counts it. When the window's timer ends, flush delivers what was
 * collected and opens the next window, or closes it if nothing came. Both paths build the
 * notification through content.
 */
#include "Zentaro/shell/CameraNotifications.hpp"

#include <QCoreApplication>

namespace zt::app {

CameraNotifications::CameraNotifications(MainQueue main, std::shared_ptr<const Clock> clock,
                                         std::shared_ptr<Notifier> notifier, Thumbnail thumbnail)
    : main_(std::move(main)),
      clock_(std::move(clock)),
      notifier_(std::move(notifier)),
      thumbnail_(std::move(thumbnail)),
      self_(std::make_shared<CameraNotifications*>(this)) {}

CameraNotifications::~CameraNotifications() {
    *self_ = nullptr;
    cancelAll();
}

QString CameraNotifications::title(SceneKind kind) {
    switch (kind) {
        case SceneKind::person:
            return QCoreApplication::translate("CameraNotifications", "Person detected");
        case SceneKind::vehicle:
            return QCoreApplication::translate("CameraNotifications", "Vehicle detected");
        case SceneKind::pet:
            return QCoreApplication::translate("CameraNotifications", "Pet detected");
        case SceneKind::vehicleDeparture:
            return QCoreApplication::translate("CameraNotifications", "Vehicle departed");
    }
    return {};
}

QString CameraNotifications::threadID(const UUID& camera, SceneKind kind) {
    return QString::fromStdString(camera.toString()) + "-" + QString::fromUtf8(rawValue(kind).data());
}

// count is the number of notices collected: 1 shows the camera name alone, 3 adds a second line
// for 3 new events. The clamp is there because translate takes an int.
UserNotification CameraNotifications::content(const CameraEventNotice& notice, std::int64_t count) const {
    UserNotification n;
    n.requestID = QString::fromStdString(notice.id.toString());
    n.title = title(notice.kind);
    n.body = plainNotificationText(QString::fromStdString(notice.cameraName));
    if (count >= 2) {
        n.body +=
            "\n" + QCoreApplication::translate("CameraNotifications", "%n new events", nullptr,
                                               static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)));
    }
    n.threadID = threadID(notice.cameraID, notice.kind);
    if (notice.cover && thumbnail_) {
        QImage image = thumbnail_(*notice.cover);
        // Scaling keeps the proportions and only ever shrinks: 1920x1080 becomes 640x360, while
        // 320x240 stays as it is.
        if (!image.isNull() && (image.width() > imageLimit || image.height() > imageLimit)) {
            image = image.scaled(imageLimit, imageLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        n.image = image;
    }
    return n;
}

// With notices at 0, 10 and 20 s, the first is shown at once and the third at 60 s with a count of
// 2. That opens a window until 120 s; if it stays empty, the next notice is immediate again.
void CameraNotifications::post(const CameraEventNotice& notice) {
    const Key key{notice.cameraID, notice.kind};
    auto it = batches_.find(key);
    if (it == batches_.end()) {
        deliver(notice, 1);
        // The new entry starts with no latest notice and a count of 0, because the notice just
        // delivered must not be shown again by flush.
        batches_[key].timer = startTimer(key);
        return;
    }
    it->second.latest = notice;
    ++it->second.count;
}

void CameraNotifications::cancelAll() {
    // The map is emptied before the timers are cancelled, so a flush that still ran would find no
    // entry and return.
    auto batches = std::move(batches_);
    batches_.clear();
    for (auto& [key, batch] : batches) batch.timer.cancel();
}

void CameraNotifications::deliver(const CameraEventNotice& notice, std::int64_t count) {
    if (notifier_) notifier_->post(content(notice, count));
}

Task CameraNotifications::startTimer(const Key& key) {
    std::weak_ptr<CameraNotifications*> weak = self_;
    auto clock = clock_;
    return Task::spawn(main_, [weak, clock, key]() -> asio::awaitable<void> {
        co_await clock->sleepFor(window);
        auto self = weak.lock();
        if (!self || !*self) co_return;
        (*self)->flush(key);
    });
}

void CameraNotifications::flush(const Key& key) {
    auto it = batches_.find(key);
    if (it == batches_.end()) return;
    // The batch owns the Task whose coroutine is making this call, so it is moved to a local and
    // lives until flush returns. Erasing the entry first also means an empty window leaves no key
    // behind.
    Batch batch = std::move(it->second);
    batches_.erase(it);
    if (!batch.latest) return;
    deliver(*batch.latest, batch.count);
    batches_[key].timer = startTimer(key);
}

// The limit counts UTF-16 units that are kept; dropped characters do not use it up. With a limit
// of 3, "ab", a tab and "cd" give "ab", a space and the ellipsis, while a text exactly as long as
// the limit gets no ellipsis.
QString plainNotificationText(const QString& text, int limit) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), limit));
    int kept = 0;
    for (QChar c : text) {
        if (kept >= limit) break;
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        } else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            continue;
        }
        ++kept;
        out += c;
    }
    if (kept >= limit && text.size() > limit) out += QChar(0x2026);
    return out;
}

}  // namespace zt::app
