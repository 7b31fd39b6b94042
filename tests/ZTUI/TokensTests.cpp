#include "ZTUI/Tokens.hpp"

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>

#include "support/qt/QtTestSupport.hpp"

namespace zt::ui {
namespace {

TEST(TokensTest, ColoursFollowTheScheme) {
    using DesignTokens::DetectionColor;
    struct Case {
        DetectionColor kind;
        RGB light;
        RGB dark;
    };
    const Case cases[] = {
        {DetectionColor::person, {178, 80, 0}, {255, 159, 10}},
        {DetectionColor::vehicle, {0, 110, 153}, {100, 210, 255}},
        {DetectionColor::package, {142, 46, 196}, {191, 90, 242}},
        {DetectionColor::pet, {11, 122, 87}, {99, 230, 190}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesignTokens::color(c.kind, ColorScheme::light), c.light);
        EXPECT_EQ(DesignTokens::color(c.kind, ColorScheme::dark), c.dark);
    }
    EXPECT_EQ(DesignTokens::accent(ColorScheme::dark), (RGB{10, 111, 224}));
    EXPECT_EQ(DesignTokens::accent(ColorScheme::light), (RGB{0, 102, 214}));
}

TEST(TokensTest, QmlReadsTheSameValues) {
    test::CheckedQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Zentaro.UI
        QtObject {
            property real label: Tokens.labelSize
            property real panel: Tokens.sidePanelWidth
            property color darkAccent: Tokens.accent(true)
            property color lightPet: Tokens.detectionColor("pet", false)
            property color unknown: Tokens.detectionColor("dragon", true)
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("label").toDouble(), 12.0);
    EXPECT_EQ(object->property("panel").toDouble(), 236.0);
    EXPECT_EQ(object->property("darkAccent").value<QColor>(), QColor(10, 111, 224));
    EXPECT_EQ(object->property("lightPet").value<QColor>(), QColor(11, 122, 87));
    EXPECT_EQ(object->property("unknown").value<QColor>().alpha(), 0);
}

}  // namespace
}  // namespace zt::ui
