// Notifications through org.freedesktop.Notifications. No server on the bus:
// a debug line, nothing else.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <optional>

#include "Zentaro/shell/Notifier.hpp"

namespace zt::app {

class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

  public:
    static constexpr int defaultTimeoutMs = 5000;

    // A server that takes longer than timeoutMs to answer loses that request.
    explicit DBusNotifier(QDBusConnection bus, int timeoutMs = defaultTimeoutMs, QObject* parent = nullptr);

    void post(const UserNotification& notification) override;
    // The server's id of a request, once it answered.
    std::optional<uint> serverID(const QString& requestID) const;
    int pending() const { return pending_; }

  Q_SIGNALS:
    void answered(const QString& requestID, bool delivered);

  private:
    void send(const UserNotification& notification);

    QDBusConnection bus_;
    int timeoutMs_;
    std::optional<bool> markup_;  // the server's "body-markup" capability, once asked
    QList<UserNotification> waiting_;
    QHash<QString, uint> ids_;
    int pending_ = 0;
};

}  // namespace zt::app
