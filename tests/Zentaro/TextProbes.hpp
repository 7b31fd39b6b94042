// Probes of the text a view draws, read from its items.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QQuickItem>
#include <QStringList>
#include <QVariant>

namespace zt::test {

// The characters of visible texts under root that the text's font cannot draw (they
// would show as boxes), as "objectName: U+XXXX".
inline QStringList missingGlyphs(QQuickItem* root) {
    QStringList out;
    if (!root || !root->isVisible()) return out;
    const QVariant text = root->property("text");
    const QVariant font = root->property("font");
    if (text.typeId() == QMetaType::QString && font.typeId() == QMetaType::QFont) {
        const QFontMetrics metrics(font.value<QFont>());
        for (const uint c : text.toString().toUcs4())
            if (c > ' ' && !metrics.inFontUcs4(c))
                out << root->objectName() + ": U+" + QString::number(c, 16).toUpper();
    }
    for (QQuickItem* child : root->childItems()) out << missingGlyphs(child);
    return out;
}

}  // namespace zt::test
