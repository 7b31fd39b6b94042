// The notification authorisation against a private session bus (with-keyring gives
// one): a notification server that answers, one that answers with an error, none.
#include "Zentaro/shell/NotificationAuthorizer.hpp"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

#include "ZTFoundation/Task.hpp"
#include "ZTUI/QtMainQueue.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {

// The one call the authorizer makes, as a desktop's notification server answers it.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    bool refuse = false;
    int calls = 0;

  public Q_SLOTS:
    // Qt D-Bus sends the return value first and then each non-const reference parameter as a
    // further output, so a caller gets four strings: name, vendor, version, spec version.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        ++calls;
        if (refuse) {
            // Once an error reply is sent, Qt D-Bus ignores the return value and the output
            // parameters, so the empty string below never reaches the caller.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not for you"));
            return {};
        }
        vendor = QStringLiteral("Zentaro tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
};

namespace {

using Answer = NotificationAuthorizer::Answer;

// Runs one request to its end on the main queue. The coroutine shares ownership of the authorizer
// and the result slot, so both outlive its suspensions.
Answer ask(const MainQueue& main) {
    auto authorizer = std::make_shared<SessionBusNotificationAuthorizer>();
    auto out = std::make_shared<std::optional<Answer>>();
    Task task = Task::spawn(main, [authorizer, out]() -> asio::awaitable<void> {
        out->emplace(co_await authorizer->requestAuthorization());
    });
    EXPECT_TRUE(test::processEventsUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.error(), nullptr);
    // With no answer stored, {true, true} matches neither {true, false} nor {false, true}, so the
    // caller's check fails too.
    return out->value_or(Answer{true, true});
}

TEST(NotificationAuthorizerTest, OnlyAnAnsweringServerGrants) {
    ui::QtExecutionContext context;
    const MainQueue main = context.mainQueue();
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());

    EXPECT_EQ(ask(main), (Answer{false, true}));  // nobody owns the name

    FakeNotificationServer server;
    // The object is exported before the name is taken, so whoever sees the name owned also finds
    // the object.
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    EXPECT_EQ(ask(main), (Answer{true, false}));
    server.refuse = true;
    EXPECT_EQ(ask(main), (Answer{false, true}));
    // One granted and one refused call; the first request found no owner and never got here.
    EXPECT_EQ(server.calls, 2);

    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
    EXPECT_EQ(ask(main), (Answer{false, true}));
}

}  // namespace
}  // namespace zt::app

#include "NotificationAuthorizerBus.moc"
