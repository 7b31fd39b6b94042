// The desktop's notification service as the shell uses it.
#pragma once

#include <QImage>
#include <QString>

#include "ZTFoundation/UUID.hpp"

namespace zt::app {

struct UserNotification {
    QString requestID;  // unique per request (an event's UUID)
    QString title;
    QString body;      // plain text; may hold a second line
    QString threadID;  // groups one camera's notifications of one kind
    QImage image;      // null: none
};

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Never fails: a refused or undeliverable request is dropped.
    virtual void post(const UserNotification& notification) = 0;
};

}  // namespace zt::app
