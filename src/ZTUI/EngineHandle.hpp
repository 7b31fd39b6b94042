// The engine as QML passes it around: the client protocols plus what the views
// need to run on the GUI thread (its executor, the clock, the display pool).
#pragma once

#include <memory>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"

class QJSEngine;
class QQmlEngine;

namespace zt::ui {

class EngineHandle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the engine")
  public:
    // uiExecutor: the GUI thread's (QtExecutionContext). displayExecutor: where the
    // display queues of the surfaces run; defaults to the shared pool.
    EngineHandle(std::shared_ptr<EngineClient> engine, asio::any_io_executor uiExecutor,
                 std::shared_ptr<const Clock> clock = Clock::system(), QObject* parent = nullptr);
    EngineHandle(std::shared_ptr<EngineClient> engine, asio::any_io_executor uiExecutor,
                 std::shared_ptr<const Clock> clock, asio::any_io_executor displayExecutor,
                 QObject* parent = nullptr);

    const std::shared_ptr<EngineClient>& client() const { return engine_; }
    const asio::any_io_executor& uiExecutor() const { return ui_; }
    const std::shared_ptr<const Clock>& clock() const { return clock_; }
    const asio::any_io_executor& displayExecutor() const { return display_; }

  private:
    std::shared_ptr<EngineClient> engine_;
    asio::any_io_executor ui_;
    std::shared_ptr<const Clock> clock_;
    asio::any_io_executor display_;
};

// The engine as QML reads it (`Engine.handle` in "Zentaro.UI"): the handle the
// application gave this QML engine, null in views loaded without one (they show no video).
class EngineAccess : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Engine)
    QML_SINGLETON
    Q_PROPERTY(zt::ui::EngineHandle* handle READ handle NOTIFY handleChanged)

  public:
    // The one of `qml`, made on first use; `qml` owns it.
    static EngineAccess& of(QQmlEngine& qml);
    static EngineAccess* create(QQmlEngine* qml, QJSEngine*);

    EngineHandle* handle() const { return handle_; }
    void setHandle(EngineHandle* handle);

  Q_SIGNALS:
    void handleChanged();

  private:
    explicit EngineAccess(QObject* parent) : QObject(parent) {}

    QPointer<EngineHandle> handle_;
};

}  // namespace zt::ui
