// The design tokens for QML: `Tokens` (singleton in "Zentaro.UI") reads the same
// constants the C++ views use.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include "ZTUI/DesignTokens.hpp"

namespace zt::ui {

// The result is opaque, since QColor's alpha defaults to 255: RGB{0, 102, 214} becomes #0066d6.
QColor toQColor(RGB rgb);

// Holds no state. The metrics are CONSTANT properties, so bindings read them without a change
// signal; a metric that could change at run time would need a NOTIFY signal instead. The colours
// are methods because they depend on the scheme the caller passes.
class Tokens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double captionSize READ captionSize CONSTANT)
    Q_PROPERTY(double labelSize READ labelSize CONSTANT)
    Q_PROPERTY(double bodySize READ bodySize CONSTANT)
    Q_PROPERTY(double headlineSize READ headlineSize CONSTANT)
    Q_PROPERTY(double titleSize READ titleSize CONSTANT)
    Q_PROPERTY(double largeTitleSize READ largeTitleSize CONSTANT)
    Q_PROPERTY(double tileCornerRadius READ tileCornerRadius CONSTANT)
    Q_PROPERTY(double spacing READ spacing CONSTANT)
    Q_PROPERTY(double wideSpacing READ wideSpacing CONSTANT)
    Q_PROPERTY(double sidePanelWidth READ sidePanelWidth CONSTANT)

  public:
    using QObject::QObject;

    // The DesignTokens:: prefix is needed in these getters: inside the class the bare name means
    // the getter itself, not the constant.
    static double captionSize() { return DesignTokens::captionSize; }
    static double labelSize() { return DesignTokens::labelSize; }
    static double bodySize() { return DesignTokens::bodySize; }
    static double headlineSize() { return DesignTokens::headlineSize; }
    static double titleSize() { return DesignTokens::titleSize; }
    static double largeTitleSize() { return DesignTokens::largeTitleSize; }
    static double tileCornerRadius() { return DesignTokens::tileCornerRadius; }
    static double spacing() { return DesignTokens::spacing; }
    static double wideSpacing() { return DesignTokens::wideSpacing; }
    static double sidePanelWidth() { return DesignTokens::sidePanelWidth; }

    // Emits nothing when the scheme changes; a binding calls it again when the expression passed
    // as dark changes.
    Q_INVOKABLE QColor accent(bool dark) const;
    // kind: "person", "vehicle", "package" or "pet"; anything else is transparent.
    Q_INVOKABLE QColor detectionColor(const QString& kind, bool dark) const;
};

}  // namespace zt::ui
