/*
 * Covers both halves of showing a camera event: CameraNotifications decides when a notice is shown
 * and what it says, and DBusNotifier carries it to the desktop's notification service. The first
 * notice for a camera and kind is shown at once and opens a window of 60 seconds; those that
 * follow are collected, and the newest is shown with their count when the window ends. The
 * batching tests run on a manual clock with a recording notifier. The D-Bus tests use a private
 * bus with a test server on it, so the user's own notification service takes no part.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QImage>
#include <QSignalSpy>
#include <set>

#include "ZTUI/QtMainQueue.hpp"
#include "Zentaro/doubles/PrivateBus.hpp"
#include "Zentaro/doubles/RecordingNotifier.hpp"
#include "Zentaro/shell/CameraNotifications.hpp"
#include "Zentaro/shell/DBusNotifier.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using test::processEventsUntil;

// Each call gets a new random id, so notices for the same camera and kind remain separate events.
// An empty name means the test camera's own name.
CameraEventNotice notice(int cameraNumber, SceneKind kind, std::string name = {}) {
    auto c = test::camera(cameraNumber);
    return {c.id, name.empty() ? c.name : name, kind, UUID::random(), std::nullopt};
}

struct Batching {
    ui::QtExecutionContext context;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::unique_ptr<CameraNotifications> notifications;
    explicit Batching(CameraNotifications::Thumbnail thumbnail = {}) {
        notifications =
            std::make_unique<CameraNotifications>(context.mainQueue(), clock, notifier, std::move(thumbnail));
    }
    ~Batching() {
        // The notifications go first; the passes after that let their cancelled timers unwind
        // while context still exists.
        notifications.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Lets timers that are due run, then waits until every open window sleeps again.
    void advance(std::chrono::seconds d) {
        clock->advance(d);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // Each open window has one sleeper, so equal counts mean that no timer is caught halfway
        // through its work.
        ASSERT_TRUE(
            processEventsUntil([&] { return clock->sleeperCount() == notifications->openWindows(); }));
    }
};

TEST(CameraNotificationsTest, BatchesPerCameraAndKind) {
    // (at seconds, camera, kind) posted; then what is shown: (camera name, count).
    struct Post {
        int at;
        int camera;
        SceneKind kind;
    };
    struct Shown {
        int at;
        int post;  // index of the notice shown
        std::int64_t count;
    };
    struct Case {
        const char* name;
        std::vector<Post> posts;
        std::vector<Shown> shown;
        int until;
    };
    const auto P = SceneKind::person;
    const auto V = SceneKind::vehicle;
    // The first notice is shown by itself and not counted again: of five, the other four make the
    // count. In the last case the notice from 30 is delivered at 60, which opens a new window, and
    // those from 90 and 100 follow at 120 with a count of 2.
    const Case cases[] = {
        {"the first at once", {{0, 1, P}}, {{0, 0, 1}}, 120},
        {"a second within the window comes at its end, no count",
         {{0, 1, P}, {10, 1, P}},
         {{0, 0, 1}, {60, 1, 1}},
         200},
        {"five within the window: the newest with 4",
         {{0, 1, P}, {5, 1, P}, {20, 1, P}, {30, 1, P}, {59, 1, P}},
         {{0, 0, 1}, {60, 4, 4}},
         200},
        {"a quiet window ends silently; the next is shown at once",
         {{0, 1, P}, {130, 1, P}},
         {{0, 0, 1}, {130, 1, 1}},
         200},
        {"kinds and cameras batch apart",
         {{0, 1, P}, {1, 1, V}, {2, 2, P}, {3, 1, P}},
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {60, 3, 1}},
         200},
        {"the next window runs from the batch's delivery",
         {{0, 1, P}, {30, 1, P}, {90, 1, P}, {100, 1, P}},
         {{0, 0, 1}, {60, 1, 1}, {120, 3, 2}},
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Batching b;
        std::vector<CameraEventNotice> posted;
        std::vector<std::pair<int, UserNotification>> seen;
        std::size_t next = 0;
        // Each pass is one second: post what is due, note what has been shown, then move the
        // clock. A batch released by the advance at the end of pass 59 is therefore noted in pass
        // 60, the time the table expects.
        for (int t = 0; t <= c.until; ++t) {
            while (next < c.posts.size() && c.posts[next].at == t) {
                posted.push_back(notice(c.posts[next].camera, c.posts[next].kind));
                b.notifications->post(posted.back());
                ++next;
            }
            while (seen.size() < b.notifier->posted.size())
                seen.emplace_back(t, b.notifier->posted[seen.size()]);
            b.advance(1s);
        }
        // Has to stop the test on a mismatch, because the loop below indexes seen by the length of
        // shown.
        ASSERT_EQ(seen.size(), c.shown.size());
        std::set<QString> ids;
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const auto& expect = c.shown[i];
            const auto& n = posted[static_cast<std::size_t>(expect.post)];
            const auto& [at, got] = seen[i];
            EXPECT_EQ(at, expect.at) << i;
            // The request carries the id of the notice shown, which for a batch is the newest one
            // collected.
            EXPECT_EQ(got.requestID.toStdString(), n.id.toString()) << i;
            EXPECT_EQ(got.threadID, CameraNotifications::threadID(n.cameraID, n.kind));
            EXPECT_EQ(got.title, CameraNotifications::title(n.kind));
            const QString body =
                QString::fromStdString(n.cameraName) +
                (expect.count >= 2 ? QString("\n%1 new events").arg(expect.count) : QString());
            EXPECT_EQ(got.body, body) << i;
            ids.insert(got.requestID);
        }
        EXPECT_EQ(ids.size(), seen.size());  // never one request id twice
    }
}

TEST(CameraNotificationsTest, CancelAllDropsWhatWasCollected) {
    Batching b;
    b.notifications->post(notice(1, SceneKind::pet));
    // Same camera and kind as the one before, so this one is collected, while the first and the
    // other camera's are shown at once.
    b.notifications->post(notice(1, SceneKind::pet));
    b.notifications->post(notice(2, SceneKind::vehicleDeparture));
    b.notifications->cancelAll();
    EXPECT_EQ(b.notifications->openWindows(), 0u);
    // Goes past the 60 seconds of the windows that were open; a timer that outlived cancelAll
    // would deliver here and make the count 3.
    b.advance(61s);
    EXPECT_EQ(b.notifier->posted.size(), 2u);
    // With no window open any more, this counts as a first notice again.
    b.notifications->post(notice(1, SceneKind::pet));  // shown at once again
    EXPECT_EQ(b.notifier->posted.size(), 3u);
}

TEST(CameraNotificationsTest, TitlesThreadsAndPlainTextBodies) {
    const std::pair<SceneKind, const char*> titles[] = {{SceneKind::person, "Person detected"},
                                                        {SceneKind::vehicle, "Vehicle detected"},
                                                        {SceneKind::pet, "Pet detected"},
                                                        {SceneKind::vehicleDeparture, "Vehicle departed"}};
    for (const auto& [kind, title] : titles) EXPECT_EQ(CameraNotifications::title(kind), title);
    const auto id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // The id was parsed from lower case and is written in upper case, followed by a hyphen and the
    // kind.
    EXPECT_EQ(CameraNotifications::threadID(id, SceneKind::vehicleDeparture),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F-vehicleDeparture");

    struct Case {
        std::string name;
        QString body;
    };
    // Line breaks and tabs turn into one blank each, so "\r\t" leaves two, while control and
    // direction marks vanish without a blank. The long name is cut to 1000 characters plus an
    // ellipsis, 1001 in all.
    const Case cases[] = {
        {"Porch\nline two\r\tend", "Porch line two  end"},
        {std::string("Bell\x07\xE2\x80\x8Eok"), "Bellok"},  // a control and a direction mark
        {"<b>Yard</b> & co", "<b>Yard</b> & co"},           // escaped by the notifier if it reads markup
        {std::string(10000, 'y'), QString(1000, 'y') + QChar(0x2026)},
    };
    Batching b;
    for (const auto& c : cases) {
        EXPECT_EQ(b.notifications->content(notice(1, SceneKind::person, c.name), 1).body, c.body);
    }
}

TEST(CameraNotificationsTest, CoversBecomePicturesOfAtMost640Pixels) {
    struct Case {
        QSize size;  // null: the cover does not decode
        QSize shown;
    };
    // 1920 is three times 640, so the height becomes 1080 / 3 = 360. The smaller picture is not
    // enlarged, and a null QImage reports a size of 0 by 0, as the last row expects.
    const Case cases[] = {{{1920, 1080}, {640, 360}}, {{300, 200}, {300, 200}}, {{}, {0, 0}}};
    for (const auto& c : cases) {
        // Ignores the bytes and returns an image of the case's size, so the cover set below need
        // not be a real picture.
        Batching b(
            [&](const Bytes&) { return c.size.isEmpty() ? QImage() : QImage(c.size, QImage::Format_RGB32); });
        auto n = notice(1, SceneKind::person);
        n.cover = Bytes{1, 2, 3};
        EXPECT_EQ(b.notifications->content(n, 1).image.size(), c.shown);
        // Without a cover there is no image, although the thumbnail function could still supply
        // one.
        n.cover.reset();
        EXPECT_TRUE(b.notifications->content(n, 1).image.isNull());
    }
}

// org.freedesktop.Notifications as a test server: records every Notify.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Call {
        QString appName, icon, summary, body;
        uint replaces;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;
    QStringList capabilities{"body"};
    bool fail = false;
    bool stall = false;  // never answers
    // Raised before it is returned, so the first notification gets 42 and the next 43.
    uint nextID = 41;

  public Q_SLOTS:
    // The slots are exported under their own names as D-Bus methods, so these names and parameter
    // types have to match what the notifier calls.
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        if (fail) {
            // Qt sends this error as the reply, so the value returned below it does not reach the
            // caller.
            sendErrorReply(QDBusError::AccessDenied, "not now");
            return 0;
        }
        if (stall) {
            setDelayedReply(true);
            return 0;
        }
        // Call lists its four strings first, so the order here differs from that of the Notify
        // parameters.
        calls.push_back({appName, icon, summary, body, replaces, actions, hints, timeout});
        return ++nextID;
    }
};

struct NotifierOnBus {
    test::PrivateBus bus;
    // The server sits on a connection of its own, apart from the notifier's, so that calls really
    // cross the bus.
    QDBusConnection serverBus = bus.connect();
    FakeNotificationServer server;
    std::unique_ptr<DBusNotifier> notifier;
    explicit NotifierOnBus(bool serve = true, int timeoutMs = DBusNotifier::defaultTimeoutMs) {
        if (serve) {
            // The object is registered before the service name is taken, so whoever sees the name
            // also finds the object behind it.
            serverBus.registerObject("/org/freedesktop/Notifications", &server,
                                     QDBusConnection::ExportAllSlots);
            serverBus.registerService("org.freedesktop.Notifications");
        }
        notifier = std::make_unique<DBusNotifier>(bus.connect(), timeoutMs);
    }
};

// Unpacks the image-data hint, whose fields have to be read in exactly this order. If the byte
// count does not fit the stride, or the pixels are not four channels of 8 bits, the size returned
// is invalid and the comparison fails. A 640 by 360 image with a stride of 2560 has 921600 bytes.
QSize imageSize(const QVariant& hint) {
    const auto arg = hint.value<QDBusArgument>();
    int w = 0, h = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray data;
    arg.beginStructure();
    arg >> w >> h >> stride >> alpha >> bits >> channels >> data;
    arg.endStructure();
    if (data.size() != stride * h || channels != 4 || bits != 8) return {};
    return {w, h};
}

TEST(DBusNotifierTest, NotifyCarriesTheContentHintsAndMapsIds) {
    NotifierOnBus n;
    ASSERT_TRUE(n.bus.isRunning());
    QSignalSpy answered(n.notifier.get(), &DBusNotifier::answered);
    UserNotification a{"request-a", "Person detected", "Porch\n3 new events", "THREAD-person",
                       QImage(640, 360, QImage::Format_RGB32)};
    UserNotification b{"request-b", "Pet detected", "<Yard> & co", "", QImage()};
    n.notifier->post(a);
    // Posted before the first has been answered, so each reply has to be matched to its own
    // request.
    n.notifier->post(b);
    ASSERT_TRUE(processEventsUntil([&] { return answered.count() == 2; }));
    ASSERT_EQ(n.server.calls.size(), 2u);
    const auto& first = n.server.calls[0];
    EXPECT_EQ(first.appName, "Zentaro");
    EXPECT_EQ(first.summary, "Person detected");
    EXPECT_EQ(first.body, "Porch\n3 new events");
    EXPECT_EQ(first.replaces, 0u);
    // A timeout of -1 leaves it to the server how long the notification stays; the 0 above asks
    // for a new one and replaces none.
    EXPECT_EQ(first.timeout, -1);
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "app.zentaro");
    EXPECT_EQ(first.hints.value("x-zentaro-thread").toString(), "THREAD-person");
    EXPECT_EQ(imageSize(first.hints.value("image-data")), QSize(640, 360));
    const auto& second = n.server.calls[1];
    EXPECT_EQ(second.body, "<Yard> & co");  // the server shows plain text as it is
    EXPECT_FALSE(second.hints.contains("image-data"));
    // An empty thread leaves the hint out altogether; it is not sent as an empty string.
    EXPECT_FALSE(second.hints.contains("x-zentaro-thread"));
    EXPECT_EQ(n.notifier->serverID("request-a"), 42u);
    EXPECT_EQ(n.notifier->serverID("request-b"), 43u);
}

TEST(DBusNotifierTest, AServerThatReadsMarkupGetsEscapedText) {
    NotifierOnBus n;
    // Still in time although the notifier already exists: the server lives on this thread and
    // cannot answer GetCapabilities until the event loop runs.
    n.server.capabilities = {"body", "body-markup"};
    QSignalSpy answered(n.notifier.get(), &DBusNotifier::answered);
    n.notifier->post({"r", "Person detected", "<b>Yard</b> & co", "", QImage()});
    ASSERT_TRUE(processEventsUntil([&] { return answered.count() == 1; }));
    ASSERT_EQ(n.server.calls.size(), 1u);
    // Each special character is escaped once: the "&" of the name becomes "&amp;", while the one
    // that begins "&lt;" is left alone.
    EXPECT_EQ(n.server.calls[0].body, "&lt;b&gt;Yard&lt;/b&gt; &amp; co");
}

TEST(DBusNotifierTest, NoServerOrARefusalLosesTheRequestQuietly) {
    struct Case {
        const char* name;
        bool serve, fail;
    };
    for (const Case c :
         {Case{"no notification server", false, false}, Case{"the server refuses", true, true}}) {
        SCOPED_TRACE(c.name);
        // Without serve nobody owns the service name on the bus, so the call fails there and never
        // reaches a server.
        NotifierOnBus n(c.serve);
        n.server.fail = c.fail;
        QSignalSpy answered(n.notifier.get(), &DBusNotifier::answered);
        n.notifier->post({"r", "Pet detected", "Yard", "", QImage()});
        // answered is emitted for failures too, so this wait ends in both cases.
        ASSERT_TRUE(processEventsUntil([&] { return answered.count() == 1; }));
        // The signal's second argument tells whether the server took the notification.
        EXPECT_FALSE(answered.at(0).at(1).toBool());
        EXPECT_EQ(n.notifier->serverID("r"), std::nullopt);
        // The lost request does not stay behind as pending, and no server id is kept for it.
        EXPECT_EQ(n.notifier->pending(), 0);
    }
}

}  // namespace
}  // namespace zt::app

#include "CameraNotificationsTests.moc"
