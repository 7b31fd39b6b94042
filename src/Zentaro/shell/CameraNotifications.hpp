// Scene-event notices to desktop notifications: per camera and kind the first at
// once, then at most one every 60 s showing the newest of those collected.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ZTAnalysis/CameraEventNotice.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"
#include "Zentaro/shell/Notifier.hpp"

namespace zt::app {

class CameraNotifications {
  public:
    static constexpr std::chrono::seconds window{60};
    static constexpr int imageLimit = 640;
    // Turns a cover into the notification's picture (none when it does not decode).
    using Thumbnail = std::function<QImage(const Bytes& cover)>;

    CameraNotifications(MainQueue main, std::shared_ptr<const Clock> clock,
                        std::shared_ptr<Notifier> notifier, Thumbnail thumbnail = {});
    ~CameraNotifications();
    CameraNotifications(const CameraNotifications&) = delete;
    CameraNotifications& operator=(const CameraNotifications&) = delete;

    void post(const CameraEventNotice& notice);
    // Pending batches are dropped and never shown.
    void cancelAll();
    std::size_t openWindows() const { return batches_.size(); }

    static QString title(SceneKind kind);
    static QString threadID(const UUID& camera, SceneKind kind);
    // The notification of a notice and the number of notices it stands for.
    UserNotification content(const CameraEventNotice& notice, std::int64_t count) const;

  private:
    struct Key {
        UUID camera;
        SceneKind kind;
        auto operator<=>(const Key&) const = default;
    };
    struct Batch {
        std::optional<CameraEventNotice> latest;
        std::int64_t count = 0;
        Task timer;
    };

    void deliver(const CameraEventNotice& notice, std::int64_t count);
    Task startTimer(const Key& key);
    void flush(const Key& key);

    MainQueue main_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Notifier> notifier_;
    Thumbnail thumbnail_;
    std::map<Key, Batch> batches_;
    // Timers hold this weakly.
    std::shared_ptr<CameraNotifications*> self_;
};

// One line of plain text: line breaks become spaces, control and format characters
// go, at most `limit` characters (then an ellipsis). Markup is the notifier's business.
QString plainNotificationText(const QString& text, int limit = 1000);

}  // namespace zt::app
