#include "Zentaro/desktop/MenuThumbnail.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>

namespace zt {

MenuThumbnail::MenuThumbnail(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

void MenuThumbnail::setImage(const QImage& image) {
    // The same picture object keeps its drawing; a new one redraws.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
    Q_EMIT imageChanged();
}

void MenuThumbnail::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    shapeDirty_ = true;
    update();
    Q_EMIT shapeChanged();
}

void MenuThumbnail::setBackdrop(const QColor& backdrop) {
    if (backdrop == backdrop_) return;
    backdrop_ = backdrop;
    shapeDirty_ = true;
    update();
    Q_EMIT shapeChanged();
}

void MenuThumbnail::setCamera(const QString& camera) {
    if (camera == camera_) return;
    camera_ = camera;
    Q_EMIT imageChanged();
    fetch();
}

void MenuThumbnail::setMenu(CameraMenu* menu) {
    if (menu == menu_) return;
    menu_ = menu;
    fetch();
}

void MenuThumbnail::setRevision(int revision) {
    if (revision == revision_) return;
    revision_ = revision;
    fetch();
}

void MenuThumbnail::fetch() {
    if (menu_ && !camera_.isEmpty()) setImage(menu_->shownImage(camera_));
}

void MenuThumbnail::setPresentation(const QString& presentation) {
    // A new presentation redraws even an unchanged picture, so it gets reported.
    if (presentation == presentation_) return;
    presentation_ = presentation;
    fetch();
    update();
    Q_EMIT imageChanged();
}

QRectF MenuThumbnail::fitRect(QSizeF image, QRectF bounds) {
    if (image.isEmpty() || bounds.isEmpty()) return {};
    const double s = std::min(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    return QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void MenuThumbnail::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.size() != before.size()) update();
}

QSGNode* MenuThumbnail::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    // Runs on the render thread while the GUI thread waits.
    auto* node = static_cast<QSGImageNode*>(old);
    const QRectF bounds = boundingRect();
    QQuickWindow* w = window();
    if (image_.isNull() || bounds.isEmpty() || w == nullptr) {
        delete node;
        textureKey_ = 0;
        return nullptr;
    }
    // The texture is the tile itself, picture letterboxed on black at the tile's pixel
    // size: drawing it samples one texel per pixel, and the picture is scaled once per
    // picture and size instead of at every frame.
    const QSize pixels = (bounds.size() * w->effectiveDevicePixelRatio()).toSize().expandedTo({1, 1});
    if (node == nullptr) {
        node = w->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        textureKey_ = 0;
    }
    if (textureKey_ != image_.cacheKey() || texturePixels_ != pixels || shapeDirty_) {
        QImage tile(pixels, QImage::Format_RGB32);
        tile.fill(Qt::black);
        {
            QPainter p(&tile);
            const QRectF area(QPointF(0, 0), QSizeF(pixels));
            const QRectF fit = fitRect(image_.size(), area);
            // Scaled apart first: the smooth scaler averages a large picture down, where
            // drawing it scaled would only sample it.
            p.drawImage(fit.topLeft(), image_.scaled(fit.size().toSize().expandedTo({1, 1}),
                                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            if (radius_ > 0) {
                const qreal r = radius_ * w->effectiveDevicePixelRatio();
                QPainterPath corners;
                corners.addRect(area);
                QPainterPath inside;
                inside.addRoundedRect(area, r, r);
                p.setRenderHint(QPainter::Antialiasing);
                p.fillPath(corners.subtracted(inside), backdrop_);
            }
        }
        node->setTexture(w->createTextureFromImage(tile));
        textureKey_ = image_.cacheKey();
        texturePixels_ = pixels;
        shapeDirty_ = false;
    }
    node->setRect(bounds);
    if (!camera_.isEmpty() && !presentation_.isEmpty() && w->isVisible() && menu_) {
        // Reported after the drawing pass, on the GUI thread.
        QMetaObject::invokeMethod(
            menu_.data(),
            [menu = menu_, camera = camera_, presentation = presentation_] {
                if (menu) menu->thumbnailDrawn(camera, presentation);
            },
            Qt::QueuedConnection);
    }
    return node;
}

}  // namespace zt
