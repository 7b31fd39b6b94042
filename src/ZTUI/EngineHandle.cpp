/*
 * Joins an engine client, its executors and a clock to QML. One access object per QML engine holds
 * the current handle, and C++ and QML both reach that object through of(), so a handle set from
 * C++ shows in QML through handleChanged.
 */
#include "ZTUI/EngineHandle.hpp"

#include <QQmlEngine>

#include "ZTFoundation/ThreadPool.hpp"

namespace zt::ui {

EngineHandle::EngineHandle(std::shared_ptr<EngineClient> engine, asio::any_io_executor uiExecutor,
                           std::shared_ptr<const Clock> clock, QObject* parent)
    : EngineHandle(std::move(engine), std::move(uiExecutor), std::move(clock),
                   ThreadPool::shared().executor(), parent) {}

// A null clock becomes the system clock; the other arguments are kept as given.
EngineHandle::EngineHandle(std::shared_ptr<EngineClient> engine, asio::any_io_executor uiExecutor,
                           std::shared_ptr<const Clock> clock, asio::any_io_executor displayExecutor,
                           QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      ui_(std::move(uiExecutor)),
      clock_(clock ? std::move(clock) : Clock::system()),
      display_(std::move(displayExecutor)) {}

EngineAccess& EngineAccess::of(QQmlEngine& qml) {
    auto* access = qml.findChild<EngineAccess*>(QString(), Qt::FindDirectChildrenOnly);
    // Parenting it to qml lets the next call find it.
    if (access == nullptr) access = new EngineAccess(&qml);
    return *access;
}

EngineAccess* EngineAccess::create(QQmlEngine* qml, QJSEngine*) {
    EngineAccess* access = &of(*qml);
    // Keeps the JavaScript garbage collector from deleting an object that qml owns as its parent.
    QJSEngine::setObjectOwnership(access, QJSEngine::CppOwnership);
    return access;
}

void EngineAccess::setHandle(EngineHandle* handle) {
    if (handle_ == handle) return;
    handle_ = handle;
    Q_EMIT handleChanged();
}

}  // namespace zt::ui
