// The live picture on an RHI scene graph: the NV12 planes uploaded as R8 and RG8
// textures and turned into RGB by a fragment shader, in each picture's own matrix
// and range.
#pragma once

#include <utility>

#include <QMatrix4x4>
#include <QRectF>
#include <QSGGeometryNode>

#include "ZTMedia/Picture.hpp"

namespace zt::ui {

class NV12Material;

// Code values (as the textures hold them, 0...1) to R'G'B': the matrix the fragment
// shader applies to (Y, Cb, Cr, 1).
QMatrix4x4 yCbCrToRGB(YCbCrMatrix matrix, bool fullRange);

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
    std::pair<YCbCrMatrix, bool> colour_{YCbCrMatrix::bt601, false};
};

}  // namespace zt::ui
