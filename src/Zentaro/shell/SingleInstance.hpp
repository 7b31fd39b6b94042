// One Zentaro per user session: a lock file and a local socket in
// $XDG_RUNTIME_DIR/zentaro/. A second start sends "activate" to the first.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace zt::app {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role { primary, secondary, failed };

    // folder: where the lock and the socket live (default: instanceFolder()).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString instanceFolder();

    // Takes the lock and listens (primary), or hands "activate" to the holder
    // (secondary). failed: neither worked; error() says why.
    Role claim();
    const QString& error() const { return error_; }
    QString socketPath() const;

  Q_SIGNALS:
    void activateRequested();

  private:
    bool prepareFolder();
    bool notifyPrimary();
    void onConnection();

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    QString error_;
};

}  // namespace zt::app
