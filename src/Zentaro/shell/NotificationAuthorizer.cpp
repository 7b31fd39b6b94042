/*
 * Turns one asynchronous D-Bus call to the notification server into an awaitable answer. The
 * coroutine hands its completion handler to a pending-call watcher, and the watcher's finished
 * signal posts the result back to the coroutine's executor. A missing bus takes the same posted
 * path.
 */
#include "Zentaro/shell/NotificationAuthorizer.hpp"

#include <memory>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>

namespace zt::app {

asio::awaitable<NotificationAuthorizer::Answer> SessionBusNotificationAuthorizer::requestAuthorization() {
    auto executor = co_await asio::this_coro::executor;
    // Named before the co_await: g++ 12 destroys a lambda built inside one twice.
    auto initiate = [executor](auto handler) {
        using Handler = decltype(handler);
        // The handler can only be moved, while the slot lambda below needs a copyable capture, so
        // it lives behind a shared pointer.
        auto shared = std::make_shared<Handler>(std::move(handler));
        // Posting keeps the coroutine from resuming inside Qt's signal delivery or before the
        // initiation has returned.
        const auto complete = [executor, shared](Answer answer) {
            asio::post(executor, [shared, answer] { std::move (*shared)(answer); });
        };
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            complete(Answer{false, true});
            return;
        }
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
        auto* watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(callTimeout.count())));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [complete](QDBusPendingCallWatcher* finished) {
                             const bool answered = !finished->isError();
                             // The watcher is still emitting its signal here, so it must not be
                             // deleted directly.
                             finished->deleteLater();
                             complete(answered ? Answer{true, false} : Answer{false, true});
                         });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Answer)>(std::move(initiate),
                                                                                         asio::use_awaitable);
}

}  // namespace zt::app
