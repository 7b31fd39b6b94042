// What every window's root takes from the "appearance" setting: the colour scheme
// (the system's for automatic), the accent of that scheme, the colour of each role of
// the design tokens in that scheme, a palette, the system font and, for numbers that tick,
// a font whose digits all have one width.
// QML reads the one instance as the singleton `Preferences`: the one theme every view draws with.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFont>
#include <QJSEngine>
#include <QObject>
#include <QPalette>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <optional>

#include "ZTUI/DesignTokens.hpp"
#include "Zentaro/shell/Appearance.hpp"

namespace zt::app {

// The scheme a window uses: none follows the system.
constexpr std::optional<ui::ColorScheme> preferredScheme(Appearance appearance) {
    switch (appearance) {
        case Appearance::light:
            return ui::ColorScheme::light;
        case Appearance::dark:
            return ui::ColorScheme::dark;
        case Appearance::automatic:
            break;
    }
    return std::nullopt;
}

QColor accentColor(ui::ColorScheme scheme);

// The stored setting as read: a string raw value; anything else (a number, an
// unknown word, no value) is automatic.
Appearance appearanceFromSetting(const std::optional<QVariant>& stored);

class WindowPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance READ appearanceName NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor windowColor READ windowColor NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor NOTIFY changed)
    Q_PROPERTY(QColor sidebarColor READ sidebarColor NOTIFY changed)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor NOTIFY changed)
    Q_PROPERTY(QColor fieldColor READ fieldColor NOTIFY changed)
    Q_PROPERTY(QColor controlColor READ controlColor NOTIFY changed)
    Q_PROPERTY(QColor separatorColor READ separatorColor NOTIFY changed)
    Q_PROPERTY(QColor highlightedTextColor READ highlightedTextColor NOTIFY changed)
    Q_PROPERTY(QColor iconColor READ iconColor NOTIFY changed)
    Q_PROPERTY(QColor successColor READ successColor NOTIFY changed)
    Q_PROPERTY(QColor dangerColor READ dangerColor NOTIFY changed)
    Q_PROPERTY(QColor warningColor READ warningColor NOTIFY changed)
    Q_PROPERTY(QColor overlayColor READ overlayColor CONSTANT)
    Q_PROPERTY(QColor overlayTextColor READ overlayTextColor CONSTANT)
    // Marks over video: the dark scheme's, whatever the window's scheme (video is dark).
    Q_PROPERTY(QColor overlaySuccessColor READ overlaySuccessColor CONSTANT)
    Q_PROPERTY(QColor overlayWarningColor READ overlayWarningColor CONSTANT)
    Q_PROPERTY(QPalette palette READ palette NOTIFY changed)
    Q_PROPERTY(QFont font READ font CONSTANT)
    Q_PROPERTY(QFont tabularFont READ tabularFont CONSTANT)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY reduceTransparencyChanged)

  public:
    explicit WindowPreferences(QObject* parent = nullptr);

    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance appearance);
    // The system's scheme (the portal's "color-scheme", else the palette's lightness).
    ui::ColorScheme systemScheme() const { return system_; }
    void setSystemScheme(ui::ColorScheme scheme);
    // Solid backgrounds instead of translucent ones: the desktop asks for high contrast.
    bool reduceTransparency() const { return reduceTransparency_; }
    void setReduceTransparency(bool reduce);
    // Reads the portal once and follows its changes on bus ("color-scheme" and "contrast").
    void followPortal(QDBusConnection bus);

    ui::ColorScheme scheme() const;
    QString appearanceName() const { return QString::fromUtf8(rawValue(appearance_).data()); }
    bool dark() const { return scheme() == ui::ColorScheme::dark; }
    QColor accent() const { return accentColor(scheme()); }
    QColor windowColor() const;
    QColor textColor() const;
    QColor secondaryTextColor() const;
    QColor sidebarColor() const;
    QColor surfaceColor() const { return color(ui::DesignTokens::Role::surface); }
    QColor fieldColor() const { return color(ui::DesignTokens::Role::field); }
    QColor controlColor() const { return color(ui::DesignTokens::Role::control); }
    QColor separatorColor() const { return color(ui::DesignTokens::Role::separator); }
    QColor highlightedTextColor() const { return color(ui::DesignTokens::Role::highlightedText); }
    QColor iconColor() const { return color(ui::DesignTokens::Role::icon); }
    QColor successColor() const { return color(ui::DesignTokens::Role::success); }
    QColor dangerColor() const { return color(ui::DesignTokens::Role::danger); }
    QColor warningColor() const { return color(ui::DesignTokens::Role::warning); }
    QColor overlayColor() const { return color(ui::DesignTokens::Role::overlay); }
    QColor overlayTextColor() const { return color(ui::DesignTokens::Role::overlayText); }
    QColor overlaySuccessColor() const {
        return color(ui::DesignTokens::Role::success, ui::ColorScheme::dark);
    }
    QColor overlayWarningColor() const {
        return color(ui::DesignTokens::Role::warning, ui::ColorScheme::dark);
    }
    QColor color(ui::DesignTokens::Role role) const { return color(role, scheme()); }
    static QColor color(ui::DesignTokens::Role role, ui::ColorScheme scheme);
    QPalette palette() const;
    QFont font() const { return font_; }
    QFont tabularFont() const { return tabularFont_; }

    // The portal's value: 1 prefers dark, 2 prefers light, 0 no preference.
    static std::optional<ui::ColorScheme> schemeFromPortal(const QVariant& value);
    // The portal's "contrast": 1 asks for high contrast, 0 for none.
    static std::optional<bool> highContrastFromPortal(const QVariant& value);

  Q_SIGNALS:
    void changed();
    void reduceTransparencyChanged();

  private Q_SLOTS:
    void onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

  private:
    void applyPortalSetting(const QString& key, const QVariant& value);

    Appearance appearance_ = Appearance::automatic;
    ui::ColorScheme system_ = ui::ColorScheme::light;
    bool reduceTransparency_ = false;
    QFont font_;
    QFont tabularFont_;
};

// QML's singleton `Preferences`: the application's (ui::provideSingleton), else defaults of
// the engine's own. A wrapper, since QML builds a default-constructible type itself.
struct WindowPreferencesSingleton {
    Q_GADGET
    QML_FOREIGN(zt::app::WindowPreferences)
    QML_NAMED_ELEMENT(Preferences)
    QML_SINGLETON

  public:
    static WindowPreferences* create(QQmlEngine* qml, QJSEngine*);
};

}  // namespace zt::app
