/*
 * Turns termination signals and logind's shutdown notice into Qt signals. A signal handler may do
 * very little, so it only writes the signal number to a socket pair, and a socket notifier reads
 * it back in the event loop, where slots can run ordinary code. The inhibitor asks logind for a
 * file descriptor and delays shutdown for as long as it keeps that descriptor open.
 */
#include "Zentaro/shell/QuitSources.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "ZTFoundation/ZTLog.hpp"

namespace zt::app {
namespace {

std::atomic<int> writeEnd{-1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
// Runs parallel to handled, entry by entry, so a signal added there needs a larger array here.
struct sigaction previous[3];

// Runs at any point of the program, so it keeps to an atomic load and write(). It restores errno
// because the interrupted code may be about to read it.
void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    // The socket does not block, so with a full buffer the byte is dropped instead of hanging the
    // process inside a handler.
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

const ZTLog::Logger& log() {
    static const auto logger = ZTLog::logger("app");
    return logger;
}

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        log().error("Signal pipe failed: errno {}", errno);
        return;
    }
    // Set before the handlers are installed, so the first signal already finds a descriptor to
    // write to.
    writeEnd = fds_[1];
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::drainPipe);
    for (std::size_t i = 0; i < std::size(handled); ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(handled[i], &action, &previous[i]);
    }
}

SignalPipe::~SignalPipe() {
    if (fds_[0] < 0) return;
    // The old handlers come back before the descriptors close; otherwise a signal could write to a
    // closed or reused descriptor.
    for (std::size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &previous[i], nullptr);
    writeEnd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

QString SignalPipe::name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
    }
    return QString("signal %1").arg(signal);
}

void SignalPipe::drainPipe() {
    unsigned char bytes[16];
    // Reads until the socket is empty, as several signals may wait behind one activation. SIGINT
    // followed by SIGTERM arrives as the bytes 2 and 15 and gives two received signals in that
    // order.
    for (;;) {
        const auto n = ::read(fds_[0], bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(bytes[i]);
    }
}

ShutdownInhibitor::ShutdownInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (bus_.isConnected()) {
        bus_.connect(login1Service, login1Path, login1Manager, "PrepareForShutdown", this,
                     SLOT(onPrepareForShutdown(bool)));
    }
}

ShutdownInhibitor::~ShutdownInhibitor() = default;

void ShutdownInhibitor::acquire() {
    if (!bus_.isConnected()) {
        log().info("No system bus: no shutdown inhibitor");
        return;
    }
    auto call = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, "Inhibit");
    call << QString("shutdown") << QString("Zentaro") << QString("Finishing recordings") << QString("delay");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            log().info("No shutdown inhibitor: {}", reply.error().message().toStdString());
            return;
        }
        if (released_) return;  // the drain ended before logind answered
        fd_ = reply.value();
        Q_EMIT acquired();
    });
}

void ShutdownInhibitor::release() {
    // The flag stays set, so a reply that arrives later is discarded and its descriptor closes
    // with it. An acquire() after release() therefore never holds a lock.
    released_ = true;
    fd_ = QDBusUnixFileDescriptor();  // closes our copy: logind may go on
}

void ShutdownInhibitor::onPrepareForShutdown(bool starting) {
    // logind sends false when the shutdown is over or was cancelled, which needs no action here.
    if (starting) Q_EMIT prepareForShutdown();
}

}  // namespace zt::app
