/*
 * Applies the grid geometry of a TileLayout to the child items and tells each child's TileSlot
 * whether its cell is in view. Property changes meet in two signals: layoutChanged recomputes the
 * implicit height, schedules the placing and refreshes the in-view flags, while viewChanged
 * refreshes just the flags. Children are placed in updatePolish(), so several changes before a
 * frame cost one pass.
 */
#include "Zentaro/live/TileLayoutItem.hpp"

namespace zt::app {

// Negative values all become -1, so going from -1 to -5 counts as no change.
void TileSlot::setIndex(int index) {
    if (index < 0) index = -1;
    if (index == index_) return;
    index_ = index;
    Q_EMIT indexChanged();
}

void TileSlot::setInView(bool inView) {
    if (inView == inView_) return;
    inView_ = inView;
    Q_EMIT inViewChanged();
}

TileLayoutItem::TileLayoutItem(QQuickItem* parent) : QQuickItem(parent) {
    setImplicitWidth(TileLayout::defaultWidth);
    connect(this, &TileLayoutItem::layoutChanged, this, &TileLayoutItem::relayout);
    connect(this, &TileLayoutItem::layoutChanged, this, &TileLayoutItem::updateViews);
    connect(this, &TileLayoutItem::viewChanged, this, &TileLayoutItem::updateViews);
}

void TileLayoutItem::setViewTop(qreal top) {
    if (top == viewTop_) return;
    viewTop_ = top;
    Q_EMIT viewChanged();
}

void TileLayoutItem::setViewHeight(qreal height) {
    if (height == viewHeight_) return;
    viewHeight_ = height;
    Q_EMIT viewChanged();
}

void TileLayoutItem::updateViews() {
    for (QQuickItem* child : childItems()) {
        // Passes false so as not to create a slot: a child without one is skipped.
        if (auto* slot = qobject_cast<TileSlot*>(qmlAttachedPropertiesObject<TileSlot>(child, false)))
            slot->setInView(layout_.isInView(slot->index(), width(), viewTop_, viewHeight_));
    }
}

QString TileLayoutItem::mode() const {
    const auto raw = rawValue(layout_.mode);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// An unknown name counts as automatic, so setting one on an automatic grid emits nothing.
void TileLayoutItem::setMode(const QString& mode) {
    const auto parsed = cameraLayoutFromRawValue(mode.toStdString()).value_or(CameraLayout::automatic);
    if (parsed == layout_.mode) return;
    layout_.mode = parsed;
    Q_EMIT layoutChanged();
}

void TileLayoutItem::setCount(int count) {
    if (count == layout_.count) return;
    layout_.count = count;
    Q_EMIT layoutChanged();
}

// Zero is a real fixed height; a negative value clears it, and the getter then reports -1.
void TileLayoutItem::setFixedHeight(qreal height) {
    const std::optional<double> value = height >= 0 ? std::optional<double>(height) : std::nullopt;
    if (value == layout_.height) return;
    layout_.height = value;
    Q_EMIT layoutChanged();
}

void TileLayoutItem::setSpacing(qreal spacing) {
    if (spacing == layout_.spacing) return;
    layout_.spacing = spacing;
    Q_EMIT layoutChanged();
}

QRectF TileLayoutItem::frameOf(int index) const {
    if (index < 0) return {};
    const TileRect r = layout_.tileFrame(index, width());
    return {r.x, r.y, r.width, r.height};
}

void TileLayoutItem::relayout() {
    setImplicitHeight(layout_.sizeThatFits(width()).height);
    polish();
}

void TileLayoutItem::updatePolish() {
    for (QQuickItem* child : childItems()) {
        auto* slot = qobject_cast<TileSlot*>(qmlAttachedPropertiesObject<TileSlot>(child, false));
        // A child without a slot or with index -1 gets an empty frame at 0, 0, so it takes no
        // space.
        const QRectF frame = slot ? frameOf(slot->index()) : QRectF();
        // Through the property system, so the tiles' Behaviors animate the move.
        child->setProperty("x", frame.x());
        child->setProperty("y", frame.y());
        child->setProperty("width", frame.width());
        child->setProperty("height", frame.height());
    }
}

void TileLayoutItem::watch(QQuickItem* child) {
    // Creates the slot if the child has none yet, so that a later index change is heard.
    // UniqueConnection keeps a child that is added again from being connected twice.
    if (auto* slot = qobject_cast<TileSlot*>(qmlAttachedPropertiesObject<TileSlot>(child, true))) {
        connect(slot, &TileSlot::indexChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
        connect(slot, &TileSlot::indexChanged, this, &TileLayoutItem::updateViews, Qt::UniqueConnection);
    }
}

void TileLayoutItem::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) {
        watch(value.item);
        updateViews();
        polish();
    } else if (change == ItemChildRemovedChange) {
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void TileLayoutItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A change of height alone is ignored: relayout() sets the implicit height, which can resize
    // the item and lead back here with the same width, and this check ends that loop.
    if (newGeometry.width() != oldGeometry.width()) {
        relayout();
        updateViews();
    }
}

}  // namespace zt::app
