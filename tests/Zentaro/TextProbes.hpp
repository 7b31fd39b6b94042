// Probes of the text a view draws, read from its items.
#pragma once

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QQuickItem>
#include <QQuickWindow>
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

// The visible texts under root cut short by the room they were given: elided or with
// lines dropped (a Text's "truncated"), or drawn past the left or right edge of the
// window or of a clipping item above them. As "objectName: text".
inline QStringList cutTexts(QQuickItem* root, qreal left, qreal right) {
    QStringList out;
    if (!root || !root->isVisible() || root->width() <= 0 || root->opacity() <= 0) return out;
    const QRectF box = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
    const QVariant contentWidth = root->property("contentWidth");
    if (root->property("truncated").isValid() && !root->property("text").toString().isEmpty()) {
        // Where the text paints inside its item: after the padding, by its alignment.
        const qreal leftPadding = root->property("leftPadding").toReal();
        const qreal room = box.width() - leftPadding - root->property("rightPadding").toReal();
        const qreal painted = root->property("contentWidth").toReal();
        const int align = root->property("horizontalAlignment").toInt();
        qreal start = box.left() + leftPadding;
        if (align & Qt::AlignRight)
            start += room - painted;
        else if (align & Qt::AlignHCenter)
            start += (room - painted) / 2;
        if (root->property("truncated").toBool() || start < left - 0.5 || start + painted > right + 0.5)
            out << root->objectName() + ": " + root->property("text").toString();
    }
    if (root->clip()) {
        left = std::max(left, box.left());
        right = std::min(right, box.right());
    }
    for (QQuickItem* child : root->childItems()) out << cutTexts(child, left, right);
    return out;
}

inline QStringList cutTexts(QQuickWindow* window) {
    return cutTexts(window->contentItem(), 0, window->width());
}

}  // namespace zt::test
