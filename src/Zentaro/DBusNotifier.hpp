// Notifications through org.freedesktop.Notifications. No server on the bus:
// a debug line, nothing else.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <optional>

#include "Zentaro/Notifier.hpp"

namespace zt::app {

class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

  public:
    explicit DBusNotifier(QDBusConnection bus, QObject* parent = nullptr);

    void post(const UserNotification& notification) override;
    // The server's id of a request, once it answered.
    std::optional<uint> serverID(const QString& requestID) const;
    int pending() const { return pending_; }

  Q_SIGNALS:
    void answered(const QString& requestID, bool delivered);

  private:
    void send(const UserNotification& notification);

    QDBusConnection bus_;
    std::optional<bool> markup_;  // the server's "body-markup" capability, once asked
    QList<UserNotification> waiting_;
    QHash<QString, uint> ids_;
    int pending_ = 0;
};

}  // namespace zt::app
