// One Zentaro per user session: a lock file and a local socket in
// $XDG_RUNTIME_DIR/zentaro/. A second start sends "activate" to the first.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace zt::app {

// What the primary grants a peer of its socket: the time to send its message, and how
// many peers it keeps at once (more are closed at once), so idle peers cannot take the
// descriptors recording needs.
struct SingleInstanceLimits {
    std::chrono::milliseconds readTimeout{2000};
    int peers = 8;
};

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role { primary, secondary, failed };

    using Limits = SingleInstanceLimits;

    // folder: where the lock and the socket live (default: instanceFolder()).
    explicit SingleInstance(QString folder = {}, Limits limits = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString instanceFolder();

    // Takes the lock and listens (primary), or hands "activate" to the holder
    // (secondary). failed: neither worked; error() says why.
    Role claim();
    const QString& error() const { return error_; }
    QString socketPath() const;
    // Peers connected and not yet answered or dropped.
    int openPeers() const { return peers_; }

  Q_SIGNALS:
    void activateRequested();

  private:
    bool prepareFolder();
    bool notifyPrimary();
    void onConnection();

    QString folder_;
    Limits limits_;
    int peers_ = 0;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    QString error_;
};

}  // namespace zt::app
