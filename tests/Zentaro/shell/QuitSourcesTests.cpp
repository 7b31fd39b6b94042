/*
 * Exercises what ends or forwards a run of the application: termination signals, logind's shutdown
 * announcement, and a second start that finds the first one running. The signal tests raise real
 * signals in the test process, and the logind tests put a fake manager on a private bus. The
 * single-instance tests use real sockets and lock files below a temporary folder. Results arrive
 * through the Qt event loop, so the tests pump events until a condition holds and then check spies
 * and state.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Zentaro/doubles/PrivateBus.hpp"
#include "Zentaro/shell/QuitSources.hpp"
#include "Zentaro/shell/SingleInstance.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using test::processEventsUntil;

TEST(SignalPipeTest, EachTerminationSignalArrivesOnTheGuiThread) {
    SignalPipe pipe;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(SignalPipe::name(signal).toStdString());
        // A new spy for each signal starts at zero, so a count of 1 belongs to the signal just
        // raised. The pipe itself stays across all three, so handling one signal must leave it
        // ready for the next.
        QSignalSpy spy(&pipe, &SignalPipe::received);
        ASSERT_EQ(::raise(signal), 0);  // would end the process without the handler
        ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }));
        EXPECT_EQ(spy.at(0).at(0).toInt(), signal);
    }
}

// A stand-in for logind's manager: Inhibit hands out the write end of a pipe and
// keeps the read end, so the test sees whether the lock is still held.
class FakeLogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public:
    QStringList lastCall;
    int readEnd = -1;
    ~FakeLogindManager() override {
        if (readEnd >= 0) ::close(readEnd);
    }
    // Polls with a zero timeout, so it never blocks. Nothing is ever written to the pipe: while a
    // write end is open, poll returns 0 and the lock counts as held. When the last write end
    // closes, poll reports the hang-up, returns 1, and the lock counts as released. Before any
    // Inhibit call readEnd is -1 and the answer is false.
    bool lockHeld() const {
        if (readEnd < 0) return false;
        pollfd fd{readEnd, POLLIN, 0};
        return ::poll(&fd, 1, 0) == 0;  // EOF makes it readable
    }

  public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        lastCall = {what, who, why, mode};
        int fds[2];
        if (::pipe(fds) != 0) return {};
        readEnd = fds[0];
        // The original write end has to be closed after the duplication. If it stayed open in this
        // process, the pipe would never reach EOF and lockHeld() would stay true after the client
        // let go.
        QDBusUnixFileDescriptor out(fds[1]);  // dups
        ::close(fds[1]);
        return out;
    }
};

TEST(ShutdownInhibitorTest, HoldsADelayLockUntilReleasedAndReportsPrepareForShutdown) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection server = bus.connect();
    FakeLogindManager manager;
    ASSERT_TRUE(server.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.login1"));

    ShutdownInhibitor inhibitor(bus.connect());
    QSignalSpy prepare(&inhibitor, &ShutdownInhibitor::prepareForShutdown);
    inhibitor.acquire();
    ASSERT_TRUE(processEventsUntil([&] { return inhibitor.holds(); }));
    // The order is what, who, why, mode, as Inhibit stored them. A "delay" lock postpones a
    // shutdown for a limited time, where "block" would forbid it.
    EXPECT_EQ(manager.lastCall, (QStringList{"shutdown", "Zentaro", "Finishing recordings", "delay"}));
    EXPECT_TRUE(manager.lockHeld());

    struct Case {
        bool starting;
        int reported;
    };
    // false is sent when a shutdown was cancelled: nothing to do.
    for (Case c : {Case{false, 0}, Case{true, 1}}) {
        // The spy lives across both cases, so the expected counts are totals: still 0 after false,
        // then 1 after true.
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                 "PrepareForShutdown");
        signal << c.starting;
        ASSERT_TRUE(server.send(signal));
        processEventsUntil([&] { return prepare.count() == c.reported; }, std::chrono::milliseconds(500));
        EXPECT_EQ(prepare.count(), c.reported);
    }

    inhibitor.release();
    // No events are processed between release() and these checks, so release() has to close the
    // descriptor itself, before it returns.
    EXPECT_FALSE(inhibitor.holds());
    EXPECT_FALSE(manager.lockHeld());
}

TEST(ShutdownInhibitorTest, WithoutLogindHoldsNothingAndDoesNotFail) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    ShutdownInhibitor inhibitor(bus.connect());
    inhibitor.acquire();
    // The predicate is never true, so this pumps events for the full 300 ms and gives a failed
    // call time to report back. After that, release() must cope with having no lock.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(inhibitor.holds());
    inhibitor.release();
}

TEST(SingleInstanceTest, TheFolderDecidesWhoIsFirst) {
    // before() prepares the disk and runs ahead of the SingleInstance constructor; role is what
    // claim() must then return. Each case gets a temporary directory of its own, so nothing
    // carries over.
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> before;
        SingleInstance::Role role;
    };
    const Case cases[] = {
        {"nothing there", [](const QString&) {}, SingleInstance::Role::primary},
        {"a lock left by a process that is gone",
         [](const QString& folder) {
             QDir().mkpath(folder);
             // The pid is one below the largest 32-bit int, far above what Linux hands out. The
             // host name must be this machine's, because a pid can be looked up only on the host
             // it belongs to.
             QFile lock(folder + "/instance.lock");
             ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
             // pid, application name, host name: a pid no process has
             lock.write("2147483646\nzentaro\n" + QSysInfo::machineHostName().toUtf8() + "\n");
         },
         SingleInstance::Role::primary},
        {"a plain file where the socket goes",
         [](const QString& folder) {
             // A leftover plain file must not stop the first start: claim() still has to become
             // primary. A directory at the same path, in the next case, has to end in failed.
             QDir().mkpath(folder);
             QFile f(folder + "/instance.socket");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("junk");
         },
         SingleInstance::Role::primary},
        {"a folder where the socket goes",
         [](const QString& folder) { QDir().mkpath(folder + "/instance.socket"); },
         SingleInstance::Role::failed},
        {"a file where the folder goes",
         [](const QString& folder) {
             // Here the folder path itself is a file, so neither the lock nor the socket can be
             // created below it.
             QFile f(folder);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         SingleInstance::Role::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/zentaro";
        c.before(folder);
        SingleInstance instance(folder);
        EXPECT_EQ(instance.claim(), c.role) << instance.error().toStdString();
        if (c.role == SingleInstance::Role::failed) {
            EXPECT_FALSE(instance.error().isEmpty());
        }
    }
}

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToActivate) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/zentaro";
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);

    // The second start blocks in claim(), so it runs on a thread of its own.
    std::atomic<int> role{-1};
    // The first instance can answer only while this thread pumps events, so joining straight away
    // would leave claim() waiting for a reply nobody sends. The role stays -1 until claim()
    // returns, and the wait below needs both the activation and that result before the join.
    std::thread second([&] {
        SingleInstance other(folder);
        role = static_cast<int>(other.claim());
    });
    ASSERT_TRUE(processEventsUntil([&] { return activate.count() == 1 && role != -1; }));
    second.join();
    EXPECT_EQ(role.load(), static_cast<int>(SingleInstance::Role::secondary));
    // Group and others must have no read permission on the folder.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(SingleInstanceTest, APeerSendingOtherBytesActivatesNothing) {
    QTemporaryDir dir;
    SingleInstance first(dir.path() + "/zentaro");
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    // The message that does activate is "activate\n", as the last test sends it. The first input
    // shares its opening letters, so matching a prefix would be caught; the second is long and has
    // no line end; the third is another word.
    for (QByteArray bytes : {QByteArray("activate now\n"), QByteArray(4096, 'a'), QByteArray("quit\n")}) {
        QLocalSocket peer;
        peer.connectToServer(first.socketPath());
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(bytes);
        peer.flush();
        processEventsUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; },
                           std::chrono::milliseconds(500));
    }
    EXPECT_EQ(activate.count(), 0);
}

// Idle peers of the socket could otherwise hold every descriptor the process has.
TEST(SingleInstanceTest, APeerThatSendsNothingIsDroppedAfterTheReadTimeout) {
    QTemporaryDir dir;
    // One peer is far below the limit of 8, so the 50 ms read timeout is what has to close it.
    SingleInstance first(dir.path() + "/zentaro", {.readTimeout = std::chrono::milliseconds(50), .peers = 8});
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    ASSERT_TRUE(peer.waitForConnected(2000));
    ASSERT_TRUE(processEventsUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
    // The peer can notice the close before the first instance has updated its count, so the count
    // gets a wait of its own.
    ASSERT_TRUE(processEventsUntil([&] { return first.openPeers() == 0; }));
}

TEST(SingleInstanceTest, PeersBeyondTheLimitAreClosedAndAFreedPlaceServesTheNextStart) {
    QTemporaryDir dir;
    // With an hour as read timeout no idle peer expires during the test, which leaves the limit as
    // the reason for a close.
    SingleInstance first(dir.path() + "/zentaro", {.readTimeout = std::chrono::hours(1), .peers = 8});
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(first.socketPath());
        ASSERT_TRUE(idle.back()->waitForConnected(2000));
    }
    // waitForConnected() can succeed while a connection still sits in the listen queue, so the
    // test waits until all eight are counted before it tries a ninth.
    ASSERT_TRUE(processEventsUntil([&] { return first.openPeers() == 8; }));

    QLocalSocket extra;
    extra.connectToServer(first.socketPath());
    ASSERT_TRUE(extra.waitForConnected(2000));
    // The ninth peer does connect at first and is then closed. The eight older ones must stay
    // connected: a newcomer never pushes out an idle peer.
    ASSERT_TRUE(processEventsUntil([&] { return extra.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(first.openPeers(), 8);
    for (const auto& peer : idle) EXPECT_EQ(peer->state(), QLocalSocket::ConnectedState);

    // Leaving takes the count from 8 to 7, and the next peer needs that place to have its request
    // read.
    idle.front()->disconnectFromServer();
    ASSERT_TRUE(processEventsUntil([&] { return first.openPeers() == 7; }));
    QLocalSocket next;
    next.connectToServer(first.socketPath());
    ASSERT_TRUE(next.waitForConnected(2000));
    next.write("activate\n");
    next.flush();
    ASSERT_TRUE(processEventsUntil([&] { return activate.count() == 1; }));
}

}  // namespace
}  // namespace zt::app

#include "QuitSourcesTests.moc"
