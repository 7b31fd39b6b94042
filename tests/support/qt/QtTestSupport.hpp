// Helpers for tests that run on the Qt GUI thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>

#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt::test {

// Processes Qt events until done() holds or the wall-clock limit passes; true when done.
// The limit only bounds a failing test: nothing here measures time.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

// Fails the running test on every warning the engine reports (a binding that reads
// undefined, a type, property or id the view reaches but lacks, a bad assignment): such a
// view still loads and draws, so only its warnings show the fault. Attributed to the
// test that is running when the engine reports it.
void failOnQmlWarnings(QQmlEngine& engine);

// A QML engine whose every warning fails the running test.
struct CheckedQmlEngine : QQmlEngine {
    CheckedQmlEngine() { failOnQmlWarnings(*this); }
};

// Runs a list model under QAbstractItemModelTester while it lives: every rule of
// the item-model contract the model breaks (rows, roles, signals out of step with data)
// fails the running test.
class CheckedModel {
  public:
    explicit CheckedModel(QAbstractItemModel* model);

  private:
    static QAbstractItemModel* watched(QAbstractItemModel* model);  // catches the tester's reports
    QAbstractItemModelTester tester_;
};

// The first item named `name` at or under `root`, walking the item tree (delegates of
// repeaters have a visual parent only).
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

}  // namespace zt::test

namespace zt::test {

// Runs an awaitable on the main queue (the GUI thread) to its end, processing Qt
// events meanwhile; rethrows what it threw.
template <class T>
T runOnMain(const MainQueue& main, asio::awaitable<T> call) {
    auto out = std::make_shared<std::optional<T>>();
    Task task = Task::spawn(main, [call = std::move(call), out]() mutable -> asio::awaitable<void> {
        out->emplace(co_await std::move(call));
    });
    EXPECT_TRUE(processEventsUntil([&] { return task.isDone(); }, std::chrono::seconds(60)));
    if (task.error()) std::rethrow_exception(task.error());
    return std::move(**out);
}

// True when the call ended without an error.
inline bool runOnMain(const MainQueue& main, asio::awaitable<void> call) {
    Task task = Task::spawn(main, std::move(call));
    return processEventsUntil([&] { return task.isDone(); }, std::chrono::seconds(60)) && !task.error();
}

}  // namespace zt::test
