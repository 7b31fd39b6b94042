/*
 * Checks how WindowPreferences turns an appearance setting, a system scheme and the desktop
 * portal's settings into colours, fonts and a reduce-transparency flag. The plain tests set values
 * directly and read the getters, or give the static portal decoders hand-wrapped D-Bus values. The
 * portal tests start a private bus, put a fake settings object on it and let the preferences
 * follow it over a second connection, so values arrive both as the answer to a read and as a
 * change signal. Those arrivals need the event loop, so each such test pumps events until a
 * condition holds or a time limit ends. The moc include at the end is needed because the fake
 * portal declares Q_OBJECT in a .cpp file.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSignalSpy>

#include "Zentaro/doubles/PrivateBus.hpp"
#include "Zentaro/shell/WindowPreferences.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using ui::ColorScheme;

// The expected accent is derived from the expected darkness, not from the setting: automatic over
// a dark system and a fixed dark over a light system must both give (10, 111, 224).
TEST(WindowPreferencesTest, SchemeAndAccentFollowTheSettingThenTheSystem) {
    struct Case {
        Appearance appearance;
        ColorScheme system;
        bool dark;
    };
    const Case cases[] = {
        {Appearance::automatic, ColorScheme::light, false},
        {Appearance::automatic, ColorScheme::dark, true},
        {Appearance::light, ColorScheme::dark, false},
        {Appearance::dark, ColorScheme::light, true},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, so no scheme or setting carries over from the row before.
        WindowPreferences p;
        p.setSystemScheme(c.system);
        p.setAppearance(c.appearance);
        EXPECT_EQ(p.dark(), c.dark) << rawValue(c.appearance);
        EXPECT_EQ(p.accent(), c.dark ? QColor(10, 111, 224) : QColor(0, 102, 214)) << rawValue(c.appearance);
    }
    // A window following the system changes with it; one with a fixed scheme does not.
    WindowPreferences following, fixed;
    fixed.setAppearance(Appearance::light);
    QSignalSpy followingChanged(&following, &WindowPreferences::changed);
    // Dark, light, dark: whichever scheme the object starts with, at least one of these steps is a
    // real change, so the count below cannot depend on the default. The last step leaves the
    // system dark, which separates the following window from the fixed one.
    for (auto* p : {&following, &fixed}) p->setSystemScheme(ColorScheme::dark);
    for (auto* p : {&following, &fixed}) p->setSystemScheme(ColorScheme::light);
    for (auto* p : {&following, &fixed}) p->setSystemScheme(ColorScheme::dark);
    EXPECT_TRUE(following.dark());
    EXPECT_FALSE(fixed.dark());
    EXPECT_GE(followingChanged.count(), 1);
}

TEST(WindowPreferencesTest, PortalValuesOfOtherTypesAreIgnored) {
    struct Case {
        const char* name;
        QVariant value;
        std::optional<ColorScheme> scheme;
    };
    // The inner value's type matters as well as its number: the string "1" and the boolean true
    // would both convert to 1, yet must give no scheme. Nested variants are unwrapped first, so a
    // variant in a variant holding 1 still means dark. No preference (0) and an undefined value
    // (7) give the same empty result.
    const Case cases[] = {
        {"1 prefers dark", QVariant::fromValue(QDBusVariant(uint(1))), ColorScheme::dark},
        {"2 prefers light", QVariant::fromValue(QDBusVariant(uint(2))), ColorScheme::light},
        {"0 no preference", QVariant::fromValue(QDBusVariant(uint(0))), std::nullopt},
        {"wrapped twice", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))))),
         ColorScheme::dark},
        {"a string", QVariant::fromValue(QDBusVariant(QString("1"))), std::nullopt},
        {"a boolean", QVariant::fromValue(QDBusVariant(true)), std::nullopt},
        {"out of range", QVariant::fromValue(QDBusVariant(uint(7))), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowPreferences::schemeFromPortal(c.value), c.scheme) << c.name;
    }
}

TEST(WindowPreferencesTest, PortalContrastOnlyOneOrZeroCounts) {
    struct Case {
        const char* name;
        QVariant value;
        std::optional<bool> high;
    };
    // Here 0 is an answer, false, and differs from the empty result for values that cannot be
    // used. A signed 1 counts like an unsigned one, but -1 and 2 are out of range, and a boolean
    // true is refused although it would convert to 1. An invalid QVariant must be accepted as
    // input and give nothing.
    const Case cases[] = {
        {"1 asks for high contrast", QVariant::fromValue(QDBusVariant(uint(1))), true},
        {"0 asks for none", QVariant::fromValue(QDBusVariant(uint(0))), false},
        {"wrapped twice", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))))),
         true},
        {"a signed 1", QVariant::fromValue(QDBusVariant(int(1))), true},
        {"out of range", QVariant::fromValue(QDBusVariant(uint(2))), std::nullopt},
        {"negative", QVariant::fromValue(QDBusVariant(int(-1))), std::nullopt},
        {"a string", QVariant::fromValue(QDBusVariant(QString("1"))), std::nullopt},
        {"a boolean", QVariant::fromValue(QDBusVariant(true)), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowPreferences::highContrastFromPortal(c.value), c.high) << c.name;
    }
    // Contrast says nothing about the scheme, and the scheme nothing about transparency.
    WindowPreferences p;
    // The spy is on the transparency signal alone, so the change to dark must leave its count at
    // 0. Setting true twice must emit once: the second call changes nothing.
    QSignalSpy reduced(&p, &WindowPreferences::reduceTransparencyChanged);
    EXPECT_FALSE(p.reduceTransparency());
    p.setSystemScheme(ColorScheme::dark);
    EXPECT_EQ(reduced.count(), 0);
    p.setReduceTransparency(true);
    p.setReduceTransparency(true);
    EXPECT_EQ(reduced.count(), 1);
    EXPECT_TRUE(p.dark());
}

// The desktop portal's settings; a key it does not hold answers NotFound, as the real one does.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    // These two fields only feed the answers of Read. Sending a change signal does not update
    // them, so after a signalled contrast of 0 a new read would still answer 1. An empty contrast
    // stands for a portal without that setting.
    uint value = 1;
    std::optional<uint> contrast = 1;

  public Q_SLOTS:
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns == "org.freedesktop.appearance" && key == "color-scheme") return QDBusVariant(QVariant(value));
        if (ns == "org.freedesktop.appearance" && key == "contrast" && contrast) {
            return QDBusVariant(QVariant(*contrast));
        }
        // Once an error reply is sent, Qt ignores the slot's return value, so the empty variant
        // below never reaches the caller.
        sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return {};
    }
};

// A private bus with the fake portal on it. The member order counts: the bus has to exist before
// the server connection is opened on it, and it is destroyed after both the portal and that
// connection.
struct PortalOnBus {
    test::PrivateBus bus;
    QDBusConnection server = bus.connect();
    FakePortal portal;

    // Stops at the first step that fails. The object is registered before the name is claimed, so
    // a client that finds the name can also reach the object.
    bool serve() {
        return bus.isRunning() &&
               server.registerObject("/org/freedesktop/portal/desktop", &portal,
                                     QDBusConnection::ExportAllSlots) &&
               server.registerService("org.freedesktop.portal.Desktop");
    }
    // True means only that the message was handed to the connection, not that a listener got it.
    // The value travels inside a variant, after the namespace and the key.
    bool send(const char* key, uint value) {
        auto changed = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.Settings", "SettingChanged");
        changed << QString("org.freedesktop.appearance") << QString(key)
                << QVariant::fromValue(QDBusVariant(value));
        return server.send(changed);
    }
    // The bus resolves the portal's owner for the match in its own time: send until heard.
    bool change(const char* key, uint value, const std::function<bool()>& heard) {
        // At most 50 sends with up to 200 ms of event processing each, so about 10 seconds before
        // giving up. The same value may be sent several times, so the condition should test a
        // state and not count signals. It also has to be false beforehand, or the first wait
        // proves nothing.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (!send(key, value)) return false;
            if (test::processEventsUntil(heard, std::chrono::milliseconds(200))) return true;
        }
        // Every attempt was sent but the condition never held.
        return false;
    }
};

TEST(WindowPreferencesTest, FollowsThePortalsContrast) {
    PortalOnBus portal;
    ASSERT_TRUE(portal.serve());
    WindowPreferences p;
    p.followPortal(portal.bus.connect());
    // No signal has been sent yet, so this flag can only come from reading the portal's present
    // contrast, which is 1.
    ASSERT_TRUE(test::processEventsUntil([&] { return p.reduceTransparency(); }));

    EXPECT_TRUE(portal.change("contrast", 0, [&] { return !p.reduceTransparency(); }));
    EXPECT_TRUE(portal.change("contrast", 1, [&] { return p.reduceTransparency(); }));
    // A value the portal does not define leaves the last one (the scheme's change, sent
    // after it on the same connection, shows it arrived); the scheme leaves it too.
    ASSERT_TRUE(portal.send("contrast", 7));
    // A single send of 7 is enough above, because the two changes before it were heard and the
    // signal match is therefore in place.
    EXPECT_TRUE(portal.change("color-scheme", 2, [&] { return p.systemScheme() == ColorScheme::light; }));
    EXPECT_TRUE(p.reduceTransparency());
}

TEST(WindowPreferencesTest, NoContrastFromThePortalMeansNoReduction) {
    {
        // A portal that has a scheme but no contrast setting.
        PortalOnBus portal;
        // Cleared before the portal is served, so that no read can see the default of 1.
        portal.portal.contrast.reset();
        ASSERT_TRUE(portal.serve());
        WindowPreferences p;
        // Starting from light makes the portal's dark visible as a change; the wait below then
        // shows that its answers are arriving.
        p.setSystemScheme(ColorScheme::light);
        p.followPortal(portal.bus.connect());
        ASSERT_TRUE(test::processEventsUntil([&] { return p.systemScheme() == ColorScheme::dark; }));
        // The condition is never true, so this pumps events for the full 100 ms and gives a late
        // contrast reply time to take effect before the check.
        test::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_FALSE(p.reduceTransparency());
    }
    {
        // A bus without any portal.
        test::PrivateBus bus;
        ASSERT_TRUE(bus.isRunning());
        WindowPreferences p;
        QSignalSpy reduced(&p, &WindowPreferences::reduceTransparencyChanged);
        p.followPortal(bus.connect());
        // There is no arrival to wait for here, so the whole 200 ms passes. Afterwards neither the
        // flag nor its signal may have moved.
        test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(p.reduceTransparency());
        EXPECT_EQ(reduced.count(), 0);
    }
}

TEST(WindowPreferencesTest, FollowsThePortalsColorScheme) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection server = bus.connect();
    FakePortal portal;
    ASSERT_TRUE(
        server.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.portal.Desktop"));

    WindowPreferences p;
    // The opposite of the portal's value 1, so reaching dark proves the initial read. The signals
    // below then carry 2, which brings it back to light.
    p.setSystemScheme(ColorScheme::light);
    p.followPortal(bus.connect());
    ASSERT_TRUE(test::processEventsUntil([&] { return p.systemScheme() == ColorScheme::dark; }));

    // The bus resolves the portal's owner for the match in its own time: send until heard.
    bool heard = false;
    for (int attempt = 0; attempt < 50 && !heard; ++attempt) {
        auto changed = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.Settings", "SettingChanged");
        changed << QString("org.freedesktop.appearance") << QString("color-scheme")
                << QVariant::fromValue(QDBusVariant(uint(2)));
        ASSERT_TRUE(server.send(changed));
        heard = test::processEventsUntil([&] { return p.systemScheme() == ColorScheme::light; },
                                         std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(heard);
}

// Each role's colour is the design tokens' for the scheme in use, and a change of scheme
// is heard by every binding on them.
TEST(WindowPreferencesTest, RoleColoursFollowTheScheme) {
    using R = ui::DesignTokens::Role;
    struct Case {
        const char* name;
        // A pointer to the getter, so one loop can compare each accessor with its role.
        QColor (WindowPreferences::*read)() const;
        R role;
    };
    const Case cases[] = {
        {"window", &WindowPreferences::windowColor, R::window},
        {"sidebar", &WindowPreferences::sidebarColor, R::sidebar},
        {"surface", &WindowPreferences::surfaceColor, R::surface},
        {"text", &WindowPreferences::textColor, R::text},
        {"secondaryText", &WindowPreferences::secondaryTextColor, R::secondaryText},
        {"highlightedText", &WindowPreferences::highlightedTextColor, R::highlightedText},
        {"icon", &WindowPreferences::iconColor, R::icon},
        {"success", &WindowPreferences::successColor, R::success},
        {"danger", &WindowPreferences::dangerColor, R::danger},
    };
    WindowPreferences p;
    int heard = 0;
    // Counts each announcement over both switches. The total of 2 below means one for dark and one
    // for light, with none caused by reading colours or the palette.
    QObject::connect(&p, &WindowPreferences::changed, [&] { ++heard; });
    for (const auto scheme : {Appearance::dark, Appearance::light}) {
        p.setAppearance(scheme);
        const auto tokens = scheme == Appearance::dark ? ui::ColorScheme::dark : ui::ColorScheme::light;
        for (const auto& c : cases) {
            const auto rgb = ui::DesignTokens::color(c.role, tokens);
            EXPECT_EQ((p.*c.read)(), QColor(rgb.red, rgb.green, rgb.blue)) << c.name;
        }
        // The palette is a second way to the same colours and must agree with the getters after
        // each switch, or standard controls would differ from the views.
        EXPECT_EQ(p.palette().color(QPalette::HighlightedText), p.highlightedTextColor());
        EXPECT_EQ(p.palette().color(QPalette::Base), p.fieldColor());
    }
    EXPECT_EQ(heard, 2);
    // Over video the marks keep the dark scheme's colours in either scheme.
    EXPECT_EQ(p.overlaySuccessColor(), QColor(48, 209, 88));
}

// The windows take the system font; numbers that tick take one whose digits share a width.
TEST(WindowPreferencesTest, DigitsShareOneWidth) {
    WindowPreferences p;
    EXPECT_EQ(p.font().family(), QGuiApplication::font().family());
    QFontMetrics metrics(p.tabularFont());
    // The digit 1 is the reference because it is often the narrowest in a proportional font, where
    // this comparison would fail.
    const int one = metrics.horizontalAdvance('1');
    for (char digit = '0'; digit <= '9'; ++digit) EXPECT_EQ(metrics.horizontalAdvance(digit), one) << digit;
}

}  // namespace
}  // namespace zt::app

#include "WindowPreferencesTests.moc"
