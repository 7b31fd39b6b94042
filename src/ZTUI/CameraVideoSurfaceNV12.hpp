// The live picture on an RHI scene graph: the NV12 planes uploaded as R8 and RG8
// textures and turned into RGB (BT.709, limited range) by a fragment shader.
#pragma once

#include <QRectF>
#include <QSGGeometryNode>

#include "ZTMedia/Picture.hpp"

namespace zt::ui {

class NV12Material;

class NV12VideoNode : public QSGGeometryNode {
  public:
    NV12VideoNode();
    ~NV12VideoNode() override;
    // Shares the planes until they are uploaded; never copies them.
    void setPicture(const Picture& picture);
    void setRect(const QRectF& rect);

  private:
    NV12Material* material_;
    QSGGeometry geometry_;
    QRectF rect_;
};

}  // namespace zt::ui
