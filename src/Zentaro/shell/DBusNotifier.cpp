/*
 * Sends notifications as asynchronous D-Bus calls and reports the server's answers through
 * answered. The first post asks for the server's capabilities, and whatever arrives meanwhile
 * collects in waiting_. The reply settles markup_ and releases the queue; after that, post goes
 * straight to send. pending_ counts the Notify calls in flight, and ids_ links request ids to
 * server ids.
 */
#include "Zentaro/shell/DBusNotifier.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "ZTFoundation/ZTLog.hpp"

namespace zt::app {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

const ZTLog::Logger& log() {
    static const auto logger = ZTLog::logger("notify");
    return logger;
}

// The "image-data" hint: (iiibiiay) of RGBA8888 rows.
struct ImageData {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& data) {
    // Size, stride and bytes are all taken from the converted copy, so they agree with each other
    // and with the 8 bits and 4 channels stated below. A 100x50 image gives a stride of 400 and
    // 20000 bytes.
    const QImage rgba = data.image.convertToFormat(QImage::Format_RGBA8888);
    arg.beginStructure();
    arg << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    arg.endStructure();
    return arg;
}

// Registering the type needs a reading operator as well; images are only sent, so it extracts
// nothing.
const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData&) {
    return arg;
}

QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

}  // namespace
}  // namespace zt::app

// The macro specialises a Qt template, so it has to stand outside the namespace, and before the
// type is first put in a QVariant.
Q_DECLARE_METATYPE(zt::app::ImageData)

namespace zt::app {

// A server that stalls costs a pending call, never the GUI thread.
DBusNotifier::DBusNotifier(QDBusConnection bus, int timeoutMs, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), timeoutMs_(timeoutMs) {
    // QtDBus can marshal the image inside the hints map only once its type is registered.
    qDBusRegisterMetaType<ImageData>();
}

std::optional<uint> DBusNotifier::serverID(const QString& requestID) const {
    auto it = ids_.find(requestID);
    if (it == ids_.end()) return std::nullopt;
    return *it;
}

void DBusNotifier::post(const UserNotification& notification) {
    if (!bus_.isConnected()) {
        log().debug("No session bus: notification dropped");
        return;
    }
    // This asks whether the capability is known, not whether markup is supported; a stored false
    // also goes straight to send.
    if (markup_) {
        send(notification);
        return;
    }
    // Ask once whether the body is markup, then send what waited.
    waiting_.push_back(notification);
    // More than one entry means the question is already under way, and its reply will send this
    // notification too.
    if (waiting_.size() > 1) return;
    auto call = QDBusMessage::createMethodCall(service, path, interface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        // The queue is emptied before any signal goes out, so a slot that posts again finds it
        // empty and asks anew. After an error markup_ stays unset, so the next post repeats the
        // question.
        auto waiting = std::exchange(waiting_, {});
        if (reply.isError()) {
            log().debug("No notification server: {}", reply.error().message().toStdString());
            for (const auto& n : waiting) Q_EMIT answered(n.requestID, false);
            return;
        }
        markup_ = reply.value().contains("body-markup");
        for (const auto& n : waiting) send(n);
    });
}

void DBusNotifier::send(const UserNotification& n) {
    QVariantMap hints;
    hints["desktop-entry"] = QStringLiteral("app.zentaro");
    hints["category"] = QStringLiteral("device");
    hints["sound-name"] = QStringLiteral("message-new-instant");
    if (!n.threadID.isEmpty()) hints["x-zentaro-thread"] = n.threadID;
    if (!n.image.isNull()) hints["image-data"] = QVariant::fromValue(ImageData{n.image});
    // A server that reads the body as markup needs characters such as & and < escaped to show them
    // as typed; one that does not would show the escapes themselves.
    const bool markup = markup_.value_or(false);
    auto call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    // The 0 asks for a new notification instead of replacing one, and the -1 leaves the expiry
    // time to the server.
    call << QStringLiteral("Zentaro") << uint(0) << QStringLiteral("app.zentaro")
         << (markup ? escaped(n.title) : n.title) << (markup ? escaped(n.body) : n.body) << QStringList()
         << hints << int(-1);
    // Raised once per call and lowered first thing in the handler, which runs for replies, errors
    // and timeouts alike.
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    // Copied because n is a reference that may be gone when the reply arrives.
    const QString request = n.requestID;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        --pending_;
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            log().debug("Notification not delivered: {}", reply.error().message().toStdString());
            Q_EMIT answered(request, false);
            return;
        }
        ids_.insert(request, reply.value());
        Q_EMIT answered(request, true);
    });
}

}  // namespace zt::app
