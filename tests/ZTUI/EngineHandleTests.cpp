#include "ZTUI/EngineHandle.hpp"

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

#include "ZTUI/QtMainQueue.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::ui {
namespace {

constexpr const char* handleReader = R"(
    import QtQuick
    import Zentaro.UI
    QtObject {
        property EngineHandle handle: Engine.handle
        readonly property bool hasHandle: Engine.handle !== null
    })";

std::unique_ptr<QObject> makeReader(QQmlEngine& qml) {
    QQmlComponent component(&qml);
    component.setData(handleReader, QUrl());
    std::unique_ptr<QObject> reader(component.create());
    EXPECT_TRUE(reader) << component.errorString().toStdString();
    return reader;
}

// Views may load before the application makes its handle (a wall opened from the tray):
// they read null, then the handle once it is given. Each QML engine sees only the handle
// given to it, and none once that handle is gone.
TEST(EngineAccessTest, ViewsReadTheHandleTheirEngineWasGivenWhenItIsGiven) {
    QtExecutionContext context;
    test::CheckedQmlEngine given;
    test::CheckedQmlEngine other;
    auto reader = makeReader(given);
    auto otherReader = makeReader(other);
    ASSERT_TRUE(reader && otherReader);
    EXPECT_FALSE(reader->property("hasHandle").toBool());

    auto handle = std::make_unique<EngineHandle>(nullptr, context.get_executor());
    EngineAccess::of(given).setHandle(handle.get());
    EXPECT_TRUE(reader->property("hasHandle").toBool());
    EXPECT_EQ(reader->property("handle").value<EngineHandle*>(), handle.get());
    EXPECT_FALSE(otherReader->property("hasHandle").toBool());
    EXPECT_EQ(&EngineAccess::of(given), &EngineAccess::of(given));

    handle.reset();
    EXPECT_EQ(EngineAccess::of(given).handle(), nullptr);
}

}  // namespace
}  // namespace zt::ui
