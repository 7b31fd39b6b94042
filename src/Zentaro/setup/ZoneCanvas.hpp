// The zone editor's drawing layer: the zones and the polygon being drawn, over the
// camera picture stretched to the canvas.
#pragma once

#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSizeF>

#include "ZTAnalysis/SceneOptions.hpp"
#include "Zentaro/setup/ZoneEditorModel.hpp"

class QPainter;

namespace zt::app {

namespace ZoneColors {
inline const QColor ignoreArea{255, 149, 0};     // the system orange
inline const QColor detectionZone{0, 199, 190};  // the system mint
inline constexpr double fillOpacity = 0.22;
inline constexpr double lineWidth = 2;
inline constexpr double vertexDiameter = 6;
// 5 on, 3 off in points; QPen counts dashes in line widths.
inline const QVector<qreal> ignoreDashes{5 / lineWidth, 3 / lineWidth};
}  // namespace ZoneColors

// Closed, filled zones in order, then the open draft (stroke and vertex dots only).
void paintZones(QPainter& painter, QSizeF size, const std::vector<SceneZone>& zones,
                const std::vector<ScenePoint>& draft, std::optional<bool> drawing);

class ZoneCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* editor READ editorObject WRITE setEditor NOTIFY editorChanged)
    // The colours the canvas draws each kind of zone in, for the list's swatches.
    Q_PROPERTY(QColor ignoreAreaColor READ ignoreAreaColor CONSTANT)
    Q_PROPERTY(QColor detectionZoneColor READ detectionZoneColor CONSTANT)

  public:
    explicit ZoneCanvas(QQuickItem* parent = nullptr);

    static QColor ignoreAreaColor() { return ZoneColors::ignoreArea; }
    static QColor detectionZoneColor() { return ZoneColors::detectionZone; }

    QObject* editorObject() const { return editor_.data(); }
    void setEditor(QObject* editor);
    void paint(QPainter* painter) override;

  Q_SIGNALS:
    void editorChanged();

  private:
    QPointer<ZoneEditorModel> editor_;
    QMetaObject::Connection shapes_;
};

}  // namespace zt::app
