// Helpers for tests that run on the Qt GUI thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <QQuickItem>
#include <QString>

#include "ZTFoundation/MainQueue.hpp"
#include "ZTFoundation/Task.hpp"

namespace zt::test {

// Processes Qt events until done() holds or the wall-clock limit passes; true when done.
// The limit only bounds a failing test: nothing here measures time.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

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
