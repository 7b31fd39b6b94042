/*
 * Draws one camera's picture, scaled to fit, and tells the menu once it is drawn. A change of
 * camera, menu, revision or presentation goes through fetch() to setImage(), which schedules
 * paint() if the picture is new; paint() then queues the report.
 */
#include "Zentaro/MenuThumbnail.hpp"

#include <algorithm>

#include <QPainter>
#include <QQuickWindow>

namespace zt {

MenuThumbnail::MenuThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The fitted picture can leave bars at the sides, where the items behind must show through.
    setOpaquePainting(false);
}

void MenuThumbnail::setImage(const QImage& image) {
    // The same picture object keeps its drawing; a new one redraws.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
    Q_EMIT imageChanged();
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
    // The number serves only as a trigger: a different value asks the menu for the picture again.
    if (revision == revision_) return;
    revision_ = revision;
    fetch();
}

void MenuThumbnail::fetch() {
    // Without a menu or a camera the last picture stays.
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
    // The smaller ratio keeps the whole picture inside: 1920x1080 in 320x240 takes 320/1920,
    // giving 320x180 with 30 free above and below.
    const double s = std::min(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    return QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void MenuThumbnail::paint(QPainter* painter) {
    const QRectF bounds = boundingRect();
    if (image_.isNull() || bounds.isEmpty() || painter == nullptr) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(fitRect(image_.size(), bounds), image_);
    QQuickWindow* w = window();
    if (camera_.isEmpty() || presentation_.isEmpty() || w == nullptr || !w->isVisible() || !menu_) return;
    // Reported after the drawing pass, on the GUI thread.
    QMetaObject::invokeMethod(
        menu_.data(),
        [menu = menu_, camera = camera_, presentation = presentation_] {
            // The names were copied while painting, so a later change of camera cannot alter this
            // report.
            if (menu) menu->thumbnailDrawn(camera, presentation);
        },
        Qt::QueuedConnection);
}

}  // namespace zt
