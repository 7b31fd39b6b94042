/*
 * Paints the zones of an editor model, and the shape being drawn, over whatever lies beneath the
 * item. The canvas holds no shapes itself: shapesChanged schedules a repaint, and paint reads the
 * current zones and draft from the editor.
 */
#include "Zentaro/setup/ZoneCanvas.hpp"

#include <QPainter>
#include <QPainterPath>

namespace zt::app {

namespace {

QPen outlinePen(const QColor& colour, bool dashed) {
    QPen pen(colour, ZoneColors::lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (dashed) {
        // Qt counts dash lengths in pen widths, so the dashes scale with lineWidth.
        pen.setDashPattern(ZoneColors::ignoreDashes);
        pen.setDashOffset(0);
    }
    return pen;
}

void paintShape(QPainter& painter, QSizeF size, const std::vector<ScenePoint>& points, bool ignores,
                bool closed) {
    if (points.empty()) return;
    const QColor colour = ignores ? ZoneColors::ignoreArea : ZoneColors::detectionZone;
    QPainterPath path;
    // With the default odd-even rule, an outline that crosses itself could leave unfilled holes.
    path.setFillRule(Qt::WindingFill);
    // Points are scaled by the item size: x = 0.25 on a width of 640 lands at 160, so shapes
    // follow a resize.
    path.moveTo(points.front().x * size.width(), points.front().y * size.height());
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(points[i].x * size.width(), points[i].y * size.height());
    }
    if (closed) {
        path.closeSubpath();
        QColor fill = colour;
        fill.setAlphaF(static_cast<float>(ZoneColors::fillOpacity));
        painter.fillPath(path, fill);
    }
    // A single point has no line yet and shows only its dot.
    if (points.size() > 1) {
        painter.strokePath(path, outlinePen(colour, ignores));
    }
    const double r = ZoneColors::vertexDiameter / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (const auto& p : points) {
        painter.drawEllipse(QRectF(p.x * size.width() - r, p.y * size.height() - r, 2 * r, 2 * r));
    }
    painter.setBrush(Qt::NoBrush);
}

}  // namespace

void paintZones(QPainter& painter, QSizeF size, const std::vector<SceneZone>& zones,
                const std::vector<ScenePoint>& draft, std::optional<bool> drawing) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
    if (!(size.width() > 0) || !(size.height() > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& zone : zones) {
        paintShape(painter, size, zone.points, zone.ignores, true);
    }
    // A value means a shape is being drawn, and the bool says whether it is an ignore area. The
    // draft stays open and unfilled.
    if (drawing) paintShape(painter, size, draft, *drawing, false);
    painter.restore();
}

ZoneCanvas::ZoneCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(false);
    setAntialiasing(true);
    // Mouse presses pass through to the items below.
    setAcceptedMouseButtons(Qt::NoButton);
}

void ZoneCanvas::setEditor(QObject* editor) {
    auto* model = qobject_cast<ZoneEditorModel*>(editor);
    if (model == editor_) return;
    // Drops the previous editor's connection first, so that its changes no longer repaint this
    // canvas.
    QObject::disconnect(shapes_);
    editor_ = model;
    if (model) {
        shapes_ = connect(model, &ZoneEditorModel::shapesChanged, this, [this] { update(); });
    }
    Q_EMIT editorChanged();
    update();
}

void ZoneCanvas::paint(QPainter* painter) {
    if (!editor_) return;
    paintZones(*painter, size(), editor_->options().zones, editor_->draft(), editor_->drawing());
}

}  // namespace zt::app
