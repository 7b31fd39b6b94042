/*
 * Works out whether windows are light or dark and turns design tokens into Qt colours for that
 * scheme. An explicit appearance wins over system_, which starts as a guess from the palette and
 * is replaced when the desktop portal states a preference. followPortal() subscribes to changes
 * and starts two asynchronous reads; both routes meet in applyPortalSetting(), which calls the
 * setters. The setters emit only when their value changes, and the colours are computed on each
 * call, so a reader that asks again after changed() gets the new scheme.
 */
#include "Zentaro/shell/WindowPreferences.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QGuiApplication>

#include "ZTUI/QmlModules.hpp"

namespace zt::app {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");

// The portal's settings are unsigned numbers; Read() wraps the value in one (or, in old
// portals, two) variants. Anything else is no value.
std::optional<uint> portalNumber(const QVariant& value) {
    QVariant v = value;
    // Each pass removes one wrapper: a variant in a variant holding 1 takes two passes. The bound
    // ends the work on deeper nesting, and a value still wrapped after three passes fails the type
    // check below.
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.typeId() == qMetaTypeId<QDBusVariant>(); ++i) {
        v = v.value<QDBusVariant>().variant();
    }
    // Checked before toUInt(), which would also convert a string such as "1".
    if (v.typeId() != QMetaType::UInt && v.typeId() != QMetaType::Int) return std::nullopt;
    bool ok = false;
    const uint n = v.toUInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

// A family whose figures share one advance, so counters and times do not jitter.
QFont fixedDigitsFont() {
    // Tried in this order. With none of them installed the application's font is used, whatever
    // the widths of its digits.
    for (const char* family : {"DejaVu Sans", "Noto Sans", "Liberation Sans"}) {
        if (QFontDatabase::hasFamily(family)) return QFont(family);
    }
    return QGuiApplication::font();
}

}  // namespace

QColor accentColor(ui::ColorScheme scheme) {
    const auto rgb = ui::DesignTokens::accent(scheme);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

Appearance appearanceFromSetting(const std::optional<QVariant>& stored) {
    // The type is checked first because toString() would turn a stored number into text.
    if (!stored || stored->typeId() != QMetaType::QString) return Appearance::automatic;
    return appearanceFromRaw(stored->toString().toStdString()).value_or(Appearance::automatic);
}

WindowPreferences* WindowPreferencesSingleton::create(QQmlEngine* qml, QJSEngine*) {
    if (auto* provided = ui::providedSingleton<WindowPreferences>(qml)) return provided;
    // This fallback has the automatic appearance and is not connected to the portal here, so it
    // starts from the palette's guess.
    return new WindowPreferences;  // the engine owns it
}

// The fonts and the palette come from QGuiApplication, so the application object has to exist
// first.
WindowPreferences::WindowPreferences(QObject* parent)
    : QObject(parent), font_(QGuiApplication::font()), tabularFont_(fixedDigitsFont()) {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // A window colour of lightness 0.13 gives dark and one of 0.94 gives light; exactly 0.5 counts
    // as light.
    system_ = window.lightnessF() < 0.5 ? ui::ColorScheme::dark : ui::ColorScheme::light;
}

void WindowPreferences::setAppearance(Appearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    Q_EMIT changed();
}

// system_ is kept current under an explicit appearance too, so a return to automatic shows the
// right scheme at once. In that state changed() fires although the colours stay the same.
void WindowPreferences::setSystemScheme(ui::ColorScheme scheme) {
    if (scheme == system_) return;
    system_ = scheme;
    Q_EMIT changed();
}

ui::ColorScheme WindowPreferences::scheme() const {
    return preferredScheme(appearance_).value_or(system_);
}

// An empty optional equals no number, so an unreadable value falls through to none, as 0 does.
// applyPortalSetting() then leaves system_ as it is.
std::optional<ui::ColorScheme> WindowPreferences::schemeFromPortal(const QVariant& value) {
    const auto n = portalNumber(value);
    if (n == 1u) return ui::ColorScheme::dark;
    if (n == 2u) return ui::ColorScheme::light;
    return std::nullopt;
}

std::optional<bool> WindowPreferences::highContrastFromPortal(const QVariant& value) {
    const auto n = portalNumber(value);
    if (n == 1u) return true;
    if (n == 0u) return false;
    return std::nullopt;
}

void WindowPreferences::setReduceTransparency(bool reduce) {
    if (reduce == reduceTransparency_) return;
    reduceTransparency_ = reduce;
    Q_EMIT reduceTransparencyChanged();
}

void WindowPreferences::followPortal(QDBusConnection bus) {
    if (!bus.isConnected()) return;
    // The slot's argument type must be known before the match is made, or no signal arrives.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing before the reads leaves no gap in which a change would go unseen.
    bus.connect(portalService, portalPath, portalSettings, "SettingChanged", this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    // No portal, or one without the key: the palette's guess and no high contrast stand.
    for (const char* key : {"color-scheme", "contrast"}) {
        auto call = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, "Read");
        call << appearanceNamespace << QString::fromLatin1(key);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        // The lambda may keep the key pointer because it points to a string literal, which
        // outlives this call.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *w;
            if (reply.isError()) return;
            applyPortalSetting(QString::fromLatin1(key), QVariant::fromValue(reply.value()));
        });
    }
}

void WindowPreferences::onPortalSettingChanged(const QString& ns, const QString& key,
                                               const QDBusVariant& value) {
    // The signal reports settings of other namespaces too, where the same key could mean something
    // else.
    if (ns != appearanceNamespace) return;
    applyPortalSetting(key, QVariant::fromValue(value));
}

void WindowPreferences::applyPortalSetting(const QString& key, const QVariant& value) {
    if (key == QLatin1String("color-scheme")) {
        if (auto scheme = schemeFromPortal(value)) setSystemScheme(*scheme);
    } else if (key == QLatin1String("contrast")) {
        if (auto high = highContrastFromPortal(value)) setReduceTransparency(*high);
    }
}

// Taking the scheme as an argument lets marks over video ask for dark while the window is light.
QColor WindowPreferences::color(ui::DesignTokens::Role role, ui::ColorScheme scheme) {
    const auto rgb = ui::DesignTokens::color(role, scheme);
    return QColor(rgb.red, rgb.green, rgb.blue);
}
QColor WindowPreferences::windowColor() const {
    return color(ui::DesignTokens::Role::window);
}
QColor WindowPreferences::textColor() const {
    return color(ui::DesignTokens::Role::text);
}
QColor WindowPreferences::secondaryTextColor() const {
    return color(ui::DesignTokens::Role::secondaryText);
}
QColor WindowPreferences::sidebarColor() const {
    return color(ui::DesignTokens::Role::sidebar);
}

// setColor() without a colour group fills the active, inactive and disabled groups alike, so
// disabled text gets no colour of its own here.
QPalette WindowPreferences::palette() const {
    QPalette p;
    p.setColor(QPalette::Window, windowColor());
    p.setColor(QPalette::WindowText, textColor());
    p.setColor(QPalette::Base, fieldColor());
    p.setColor(QPalette::AlternateBase, sidebarColor());
    p.setColor(QPalette::Text, textColor());
    p.setColor(QPalette::Button, controlColor());
    p.setColor(QPalette::ButtonText, textColor());
    p.setColor(QPalette::PlaceholderText, secondaryTextColor());
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, highlightedTextColor());
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::ToolTipBase, fieldColor());
    p.setColor(QPalette::ToolTipText, textColor());
    p.setColor(QPalette::Mid, separatorColor());
    p.setColor(QPalette::Light, surfaceColor());
    p.setColor(QPalette::Midlight, controlColor());
    return p;
}

}  // namespace zt::app
