/*
 * Pins the design tokens: exact colours for both schemes, the contrast between roles drawn on each
 * other, and the values QML gets. The first two tests call DesignTokens directly, while the last
 * loads a small component and reads its properties back. Some colours are expected on both routes,
 * so a change to the dark accent or the light pet colour has to be made in both places here.
 */
#include "ZTUI/Tokens.hpp"

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>

#include "support/qt/QtTestSupport.hpp"

namespace zt::ui {
namespace {

// The expected values are written out rather than computed, so any change to a token fails here
// and has to be made on purpose.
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

// Every text role on every surface it is drawn on keeps 4.5:1, every mark 3:1, in both schemes.
TEST(TokensTest, RolesKeepTheirContrastOnTheirSurfaces) {
    using R = DesignTokens::Role;
    // Each ink is checked on each of these, 4 surfaces by 6 inks in 2 schemes, or 48 pairs. A new
    // surface role that text is drawn on belongs in this list.
    const R surfaces[] = {R::window, R::sidebar, R::surface, R::field};
    struct Case {
        R ink;
        double least;
    };
    const Case onSurfaces[] = {{R::text, 4.5},    {R::secondaryText, 4.5}, {R::icon, 3.0},
                               {R::success, 3.0}, {R::danger, 3.0},        {R::warning, 3.0}};
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const char* name = scheme == ColorScheme::dark ? "dark" : "light";
        for (const R surface : surfaces) {
            for (const auto& c : onSurfaces) {
                // The ink is the darker colour in one scheme and may be the lighter in the other,
                // so the ratio must not depend on the order of its arguments. The black on white
                // check below passes the darker one first and still expects 21.
                EXPECT_GE(DesignTokens::contrastRatio(DesignTokens::color(c.ink, scheme),
                                                      DesignTokens::color(surface, scheme)),
                          c.least)
                    << name << " ink " << static_cast<int>(c.ink) << " on " << static_cast<int>(surface);
            }
        }
        // Controls are held to text and icons alone; the status colours and secondary text are not
        // checked on them.
        for (const R ink : {R::text, R::icon}) {
            EXPECT_GE(DesignTokens::contrastRatio(DesignTokens::color(ink, scheme),
                                                  DesignTokens::color(R::control, scheme)),
                      ink == R::text ? 4.5 : 3.0)
                << name;
        }
        // Highlighted text sits on the accent, which is not a role but has its own function, so it
        // can't be part of the loop above.
        EXPECT_GE(DesignTokens::contrastRatio(DesignTokens::color(R::highlightedText, scheme),
                                              DesignTokens::accent(scheme)),
                  4.5)
            << name;
        EXPECT_GE(DesignTokens::contrastRatio(DesignTokens::color(R::overlayText, scheme),
                                              DesignTokens::color(R::overlay, scheme)),
                  4.5)
            << name;
    }
    // The ratio itself: black on white is the largest, a colour on itself the smallest.
    EXPECT_NEAR(DesignTokens::contrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(DesignTokens::contrastRatio({0, 102, 214}, {0, 102, 214}), 1.0, 1e-9);
    // A worked value between the extremes: the blue has a relative luminance of about 0.1436, so
    // (1 + 0.05) / (0.1436 + 0.05) gives 5.42. It would catch a wrong gamma curve or channel
    // weight, which black, white and equal colours can't show.
    EXPECT_NEAR(DesignTokens::contrastRatio({255, 255, 255}, {0, 102, 214}), 5.42, 0.01);
}

TEST(TokensTest, QmlReadsTheSameValues) {
    test::CheckedQmlEngine engine;
    QQmlComponent component(&engine);
    // QML passes the scheme as a bool, true for dark, and the kind as a string, where C++ takes
    // enums.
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
    // Declared after the engine, so the object is destroyed before the engine it was made in.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("label").toDouble(), 12.0);
    EXPECT_EQ(object->property("panel").toDouble(), 236.0);
    EXPECT_EQ(object->property("darkAccent").value<QColor>(), QColor(10, 111, 224));
    EXPECT_EQ(object->property("lightPet").value<QColor>(), QColor(11, 122, 87));
    // A kind that QML misspells can't be caught by the compiler; it must come back fully
    // transparent rather than as some other kind's colour.
    EXPECT_EQ(object->property("unknown").value<QColor>().alpha(), 0);
}

}  // namespace
}  // namespace zt::ui
