// The grid's tile container: places each child in the cell named by its attached
// TileSlot.index and is as tall as its tiles (or the fixed wall height).
#pragma once

#include <QtQml/qqml.h>
#include <QObject>
#include <QQuickItem>

#include "Zentaro/live/CameraLayout.hpp"

namespace zt::app {

// Attached to a child of a TileLayoutItem: `TileSlot.index`, -1 (the default) for none,
// and `TileSlot.inView`, which the container keeps: the cell shows part of its view.
class TileSlot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("TileSlot is an attached property")
    QML_ATTACHED(zt::app::TileSlot)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(bool inView READ inView NOTIFY inViewChanged)
  public:
    explicit TileSlot(QObject* owner) : QObject(owner) {}
    int index() const { return index_; }
    void setIndex(int index);
    bool inView() const { return inView_; }
    void setInView(bool inView);
    static TileSlot* qmlAttachedProperties(QObject* owner) { return new TileSlot(owner); }

  Q_SIGNALS:
    void indexChanged();
    void inViewChanged();

  private:
    int index_ = -1;
    bool inView_ = false;
};

class TileLayoutItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(TileLayout)
    // A CameraLayout raw value; anything else arranges as "auto".
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY layoutChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY layoutChanged)
    // Negative: none (16:9 tiles, as tall as they need).
    Q_PROPERTY(qreal fixedHeight READ fixedHeight WRITE setFixedHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
    // The part of the container in view, in its own coordinates: from viewTop, viewHeight
    // tall; a negative viewHeight (the default) puts all of it in view.
    Q_PROPERTY(qreal viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewChanged)
  public:
    explicit TileLayoutItem(QQuickItem* parent = nullptr);

    QString mode() const;
    void setMode(const QString& mode);
    int count() const { return layout_.count; }
    void setCount(int count);
    qreal fixedHeight() const { return layout_.height.value_or(-1); }
    void setFixedHeight(qreal height);
    qreal spacing() const { return layout_.spacing; }
    void setSpacing(qreal spacing);
    qreal viewTop() const { return viewTop_; }
    void setViewTop(qreal top);
    qreal viewHeight() const { return viewHeight_; }
    void setViewHeight(qreal height);

    const TileLayout& layout() const { return layout_; }
    // The frame of a cell at the current width (tests, QML helpers).
    Q_INVOKABLE QRectF frameOf(int index) const;

  Q_SIGNALS:
    void layoutChanged();
    void viewChanged();

  protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

  private:
    void relayout();
    void watch(QQuickItem* child);
    // At once, not at the next polish: a hidden window polishes nothing.
    void updateViews();

    TileLayout layout_;
    qreal viewTop_ = 0;
    qreal viewHeight_ = -1;
};

}  // namespace zt::app
