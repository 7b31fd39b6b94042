// One tray tile's picture: drawn aspect-fit on the tile's black, each draw reported
// to the opening-time measurement once the drawing pass is over.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

#include "Zentaro/CameraMenu.hpp"

namespace zt {

class MenuThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString camera READ camera WRITE setCamera NOTIFY imageChanged)
    Q_PROPERTY(QString presentation READ presentation WRITE setPresentation NOTIFY imageChanged)
    Q_PROPERTY(zt::CameraMenu* menu READ menu WRITE setMenu NOTIFY imageChanged)
    // Bound to the menu's revision: a change fetches the tile's picture again.
    Q_PROPERTY(int revision READ revision WRITE setRevision NOTIFY imageChanged)

  public:
    explicit MenuThumbnail(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    QString camera() const { return camera_; }
    void setCamera(const QString& camera);
    QString presentation() const { return presentation_; }
    void setPresentation(const QString& presentation);
    CameraMenu* menu() const { return menu_; }
    void setMenu(CameraMenu* menu);
    int revision() const { return revision_; }
    void setRevision(int revision);

    void paint(QPainter* painter) override;
    // The centred aspect-fit rectangle of an image in bounds.
    static QRectF fitRect(QSizeF image, QRectF bounds);

  Q_SIGNALS:
    void imageChanged();

  private:
    QImage image_;
    QString camera_;
    QString presentation_;
    void fetch();

    QPointer<CameraMenu> menu_;
    int revision_ = -1;
};

}  // namespace zt
