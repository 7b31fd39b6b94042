// The ways the system asks the application to end, each turned into a Qt signal
// on the GUI thread: SIGTERM, SIGINT and SIGHUP through a self-pipe, and logind's
// PrepareForShutdown with a "shutdown" delay inhibitor held meanwhile.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace zt::app {

// One per process: installs the handlers in its constructor and puts the previous
// ones back in its destructor.
class SignalPipe : public QObject {
    Q_OBJECT

  public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    static QString name(int signal);

  Q_SIGNALS:
    void received(int signal);

  private:
    void drainPipe();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

// Holds a "shutdown" delay lock of logind from start until release(), and reports
// PrepareForShutdown(true). Without a system bus or logind it holds nothing.
class ShutdownInhibitor : public QObject {
    Q_OBJECT

  public:
    explicit ShutdownInhibitor(QDBusConnection bus, QObject* parent = nullptr);
    ~ShutdownInhibitor() override;

    // Asks for the lock (asynchronously).
    void acquire();
    void release();
    bool holds() const { return fd_.isValid(); }

  Q_SIGNALS:
    void prepareForShutdown();
    void acquired();

  private Q_SLOTS:
    void onPrepareForShutdown(bool starting);

  private:
    QDBusConnection bus_;
    QDBusUnixFileDescriptor fd_;
    bool released_ = false;
};

}  // namespace zt::app
