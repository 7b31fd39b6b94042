/*
 * Decides by a lock file which process using a folder is the primary, and lets later starts wake
 * it through a local socket beside that lock. claim() prepares the folder and tries the lock, then
 * either listens on the socket or connects to it and writes one line. In the primary,
 * onConnection() bounds its peers in number, time and bytes, counts them in peers_, and emits
 * activateRequested() for a matching line. That part runs on signals and timers, so the primary
 * needs a running event loop.
 */
#include "Zentaro/shell/SingleInstance.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "ZTFoundation/ZTLog.hpp"

namespace zt::app {
namespace {

constexpr int connectTimeoutMs = 2000;
const QByteArray activateMessage = "activate\n";

}  // namespace

SingleInstance::SingleInstance(QString folder, Limits limits, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? instanceFolder() : std::move(folder)), limits_(limits) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() {
    // The peers still open go with the server; none may count itself out after this.
    for (QLocalSocket* peer : server_.findChildren<QLocalSocket*>()) peer->disconnect(this);
    // Members are destroyed in reverse order of declaration, so lock_ is released only after the
    // server has closed.
    server_.close();
}

QString SingleInstance::instanceFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + "/zentaro";
}

QString SingleInstance::socketPath() const {
    return folder_ + "/instance.socket";
}

bool SingleInstance::prepareFolder() {
    if (!QDir().mkpath(folder_)) {
        error_ = "cannot create " + folder_;
        return false;
    }
    // lstat() looks at the entry itself, so a symbolic link to a folder is refused even though
    // mkpath() accepts it.
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder_);
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        error_ = folder_ + " is not a folder of this user";
        return false;
    }
    ::chmod(path.constData(), 0700);
    return true;
}

SingleInstance::Role SingleInstance::claim() {
    if (!prepareFolder()) return Role::failed;
    lock_ = std::make_unique<QLockFile>(folder_ + "/instance.lock");
    // A lock left by a process that is gone is taken over at once.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            return notifyPrimary() ? Role::secondary : Role::failed;
        }
        error_ = "cannot write the lock in " + folder_;
        return Role::failed;
    }
    // We hold the lock, so whatever sits at the socket's path is left over.
    const QString socket = socketPath();
    // exists() follows links, so a dangling link shows up only through isSymLink(). Removing a
    // link leaves its target alone.
    QFileInfo existing(socket);
    if (existing.exists() || existing.isSymLink()) {
        if (existing.isDir() && !existing.isSymLink()) {
            error_ = socket + " is a folder";
            return Role::failed;
        }
        QFile::remove(socket);
    }
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socket)) {
        error_ = "cannot listen on " + socket + ": " + server_.errorString();
        return Role::failed;
    }
    return Role::primary;
}

bool SingleInstance::notifyPrimary() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // Both waits block, for up to 2000 ms each, so a secondary needs no event loop.
    if (!socket.waitForConnected(connectTimeoutMs)) {
        error_ = "another Zentaro holds the lock but does not answer";
        return false;
    }
    socket.write(activateMessage);
    socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // With a limit of 8, a ninth peer is closed before it is counted or gets any handler.
        if (peers_ >= limits_.peers) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++peers_;
        // Counting down on destruction covers the timeout, the cut-off and the normal end alike,
        // once per peer.
        connect(socket, &QObject::destroyed, this, [this] { --peers_; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that has not sent its line in time is dropped.
        QTimer::singleShot(limits_.readTimeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one known line means anything; a peer sending more is cut off.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            // A partial line such as "activ" stays buffered until the next readyRead.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine();
            if (line == activateMessage) Q_EMIT activateRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace zt::app
