// One tray tile's picture: drawn aspect-fit on the tile's black, each draw reported
// to the opening-time measurement once the drawing pass is over. The picture becomes
// a texture once and stays one while the scene lives, so opening the panel again
// uploads and rasterises nothing for an unchanged picture.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include "Zentaro/desktop/CameraMenu.hpp"

namespace zt {

class MenuThumbnail : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString camera READ camera WRITE setCamera NOTIFY imageChanged)
    Q_PROPERTY(QString presentation READ presentation WRITE setPresentation NOTIFY imageChanged)
    Q_PROPERTY(zt::CameraMenu* menu READ menu WRITE setMenu NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    // The tile's rounded corners, painted in the colour behind the tile.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY shapeChanged)
    // Bound to the menu's revision: a change fetches the tile's picture again.
    Q_PROPERTY(int revision READ revision WRITE setRevision NOTIFY imageChanged)

  public:
    explicit MenuThumbnail(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    QColor backdrop() const { return backdrop_; }
    void setBackdrop(const QColor& backdrop);
    void setImage(const QImage& image);
    QString camera() const { return camera_; }
    void setCamera(const QString& camera);
    QString presentation() const { return presentation_; }
    void setPresentation(const QString& presentation);
    CameraMenu* menu() const { return menu_; }
    void setMenu(CameraMenu* menu);
    int revision() const { return revision_; }
    void setRevision(int revision);

    // The centred aspect-fit rectangle of an image in bounds.
    static QRectF fitRect(QSizeF image, QRectF bounds);

  Q_SIGNALS:
    void imageChanged();
    void shapeChanged();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

  private:
    QImage image_;
    QString camera_;
    QString presentation_;
    qreal radius_ = 0;
    QColor backdrop_ = Qt::black;
    void fetch();

    QPointer<CameraMenu> menu_;
    int revision_ = -1;
    // What the node's texture was made of (render thread).
    qint64 textureKey_ = 0;
    QSize texturePixels_;
    bool shapeDirty_ = false;
};

}  // namespace zt
