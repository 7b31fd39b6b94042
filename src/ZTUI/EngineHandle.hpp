// The engine as QML passes it around: the client protocols plus what the views
// need to run on the GUI thread (its executor, the clock, the display pool).
#pragma once

#include <memory>

#include <QObject>

#include "ZTEngine/client/EngineClient.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"

namespace zt::ui {

class EngineHandle : public QObject {
    Q_OBJECT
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

}  // namespace zt::ui
