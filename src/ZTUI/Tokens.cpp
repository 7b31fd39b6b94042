/*
 * Turns the design constants into QColor values for QML, with the scheme given as a bool and the
 * detection kind as a string.
 */
#include "ZTUI/Tokens.hpp"

namespace zt::ui {

QColor toQColor(RGB rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

QColor Tokens::accent(bool dark) const {
    return toQColor(DesignTokens::accent(dark ? ColorScheme::dark : ColorScheme::light));
}

QColor Tokens::detectionColor(const QString& kind, bool dark) const {
    using DesignTokens::DetectionColor;
    const auto scheme = dark ? ColorScheme::dark : ColorScheme::light;
    // Matching is exact and case-sensitive: "person" in the dark scheme gives 255, 159, 10, while
    // "Person" falls through to transparent.
    if (kind == u"person") {
        return toQColor(DesignTokens::color(DetectionColor::person, scheme));
    }
    if (kind == u"vehicle") {
        return toQColor(DesignTokens::color(DetectionColor::vehicle, scheme));
    }
    if (kind == u"package") {
        return toQColor(DesignTokens::color(DetectionColor::package, scheme));
    }
    if (kind == u"pet") {
        return toQColor(DesignTokens::color(DetectionColor::pet, scheme));
    }
    return QColor(Qt::transparent);
}

}  // namespace zt::ui
