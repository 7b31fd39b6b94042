/*
 * Draws an NV12 picture as one textured rectangle and leaves the colour conversion to the GPU.
 * NV12VideoNode::setPicture only stores the picture in the two plane textures and marks the
 * material dirty. When the scene graph next prepares the node, NV12Shader writes the matrices and
 * opacity into the uniform buffer and has each plane record its upload in the frame's batch.
 * Pictures replaced before that point are never uploaded.
 */
#include "ZTUI/CameraVideoSurfaceNV12.hpp"

#include <cstring>
#include <memory>

#include <private/qrhi_p.h>
#include <QMatrix4x4>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGTexture>

namespace zt::ui {

namespace {

// One plane of a picture as a texture, uploaded the first time the shader samples it.
class PlaneTexture : public QSGTexture {
  public:
    // Linear filtering smooths the scaled picture and interpolates the chroma plane, which has
    // half the resolution of luma.
    explicit PlaneTexture(bool chroma) : chroma_(chroma) { setFiltering(QSGTexture::Linear); }
    ~PlaneTexture() override {
        // The deferred delete lets a frame that is still being recorded or drawn finish with the
        // texture.
        if (texture_) texture_->deleteLater();
    }

    void setPicture(const Picture& picture) {
        picture_ = picture;
        dirty_ = true;
    }

    // Each plane has its own key, so the scene graph does not take two surfaces' textures for the
    // same one.
    qint64 comparisonKey() const override { return qint64(quintptr(this)); }
    QRhiTexture* rhiTexture() const override { return texture_; }
    QSize textureSize() const override { return size_; }
    bool hasAlphaChannel() const override { return false; }
    bool hasMipmaps() const override { return false; }

    void commitTextureOperations(QRhi* rhi, QRhiResourceUpdateBatch* batch) override {
        // A repaint without a new picture, such as a fade step, keeps the texture already
        // uploaded.
        if (!dirty_ || !picture_) return;
        dirty_ = false;
        const int w = picture_.size.width;
        const int h = picture_.size.height;
        // Chroma has one sample pair per 2×2 pixels, rounded up for odd sizes: 1919×1079 needs
        // 960×540.
        const QSize size = chroma_ ? QSize((w + 1) / 2, (h + 1) / 2) : QSize(w, h);
        if (!texture_ || size != size_) {
            if (texture_) texture_->deleteLater();
            // NV12 interleaves Cb and Cr, so RG8 puts Cb in red and Cr in green; luma needs a
            // single channel.
            texture_ = rhi->newTexture(chroma_ ? QRhiTexture::RG8 : QRhiTexture::R8, size, 1, {});
            if (!texture_->create()) {
                // Clearing the pointer and size makes the next picture try to create the texture
                // again; dirty_ is already false, so nothing is retried before then.
                texture_->deleteLater();
                texture_ = nullptr;
                size_ = {};
                return;
            }
            size_ = size;
        }
        const std::uint8_t* data = chroma_ ? picture_.chroma : picture_.luma;
        const int stride = chroma_ ? picture_.chromaStride : picture_.lumaStride;
        // The batch reads the bytes when it is submitted; uploaded_ keeps them alive until then.
        QRhiTextureSubresourceUploadDescription description(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data), stride * size.height()));
        // Decoder rows can be padded beyond the visible width; without the stride the rows would
        // be read as tightly packed and the picture would shear.
        description.setDataStride(static_cast<quint32>(stride));
        batch->uploadTexture(texture_, QRhiTextureUploadEntry(0, 0, description));
        // Hold only the picture whose bytes the batch still has to read.
        uploaded_ = std::move(picture_);
        picture_ = {};
    }

  private:
    const bool chroma_;
    Picture picture_;
    Picture uploaded_;
    bool dirty_ = false;
    QRhiTexture* texture_ = nullptr;
    QSize size_;
};

}  // namespace

// Builds the matrix that takes (Y, Cb, Cr, 1) as sampled to RGB, with the offsets folded into the
// last column. Any matrix other than BT.709 and BT.2020 uses BT.601. For BT.709 in video range y
// is about 1.164, rv 1.793, gu -0.213, gv -0.533 and bu 2.112, so code 16 with neutral chroma 128
// gives 0 and code 235 gives 1.
QMatrix4x4 yCbCrToRGB(YCbCrMatrix matrix, bool fullRange) {
    // Kr and Kb of ITU-R BT.601, BT.709 and BT.2020.
    float kr = 0.299f, kb = 0.114f;
    if (matrix == YCbCrMatrix::bt709) {
        kr = 0.2126f;
        kb = 0.0722f;
    } else if (matrix == YCbCrMatrix::bt2020) {
        kr = 0.2627f;
        kb = 0.0593f;
    }
    const float kg = 1 - kr - kb;
    // Textures hold code/255; video range puts black at 16 and spans 219 (luma), 224 (chroma) codes.
    const float y = fullRange ? 1.0f : 255.0f / 219.0f;
    const float c = fullRange ? 1.0f : 255.0f / 224.0f;
    const float yOffset = fullRange ? 0.0f : 16.0f / 255.0f;
    const float cOffset = 128.0f / 255.0f;
    const float rv = 2 * (1 - kr) * c, bu = 2 * (1 - kb) * c;
    const float gu = -2 * (1 - kb) * kb / kg * c, gv = -2 * (1 - kr) * kr / kg * c;
    // The constructor takes rows, but constData() returns columns, which is the order a shader's
    // mat4 expects in the uniform buffer.
    return QMatrix4x4(y, 0, rv, -y * yOffset - rv * cOffset,          //
                      y, gu, gv, -y * yOffset - (gu + gv) * cOffset,  //
                      y, bu, 0, -y * yOffset - bu * cOffset,          //
                      0, 0, 0, 1);
}

class NV12Material : public QSGMaterial {
  public:
    // Blending has to be on for the opacity uniform to let what lies beneath show through during a
    // fade.
    NV12Material() : luma(false), chroma(true) { setFlag(QSGMaterial::Blending, true); }

    QSGMaterialType* type() const override {
        // The scene graph tells material types apart by address, so every instance must return
        // this same object.
        static QSGMaterialType type;
        return &type;
    }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override {
        const auto* o = static_cast<const NV12Material*>(other);
        // Ordering by address means two materials never compare equal, so nodes with different
        // plane textures are not merged into one batch.
        return this == o ? 0 : (this < o ? -1 : 1);
    }

    PlaneTexture luma;
    PlaneTexture chroma;
    QMatrix4x4 colour = yCbCrToRGB(YCbCrMatrix::bt601, false);
};

namespace {

class NV12Shader : public QSGMaterialShader {
  public:
    NV12Shader() {
        setShaderFileName(VertexStage, QStringLiteral(":/shaders/nv12.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/shaders/nv12.frag.qsb"));
    }

    // Uniform layout in bytes: item matrix at 0, colour matrix at 64, opacity at 128. The uniform
    // block in both shader stages must match it. The return value tells the scene graph whether
    // the buffer needs uploading.
    bool updateUniformData(RenderState& state, QSGMaterial* material, QSGMaterial*) override {
        QByteArray* buffer = state.uniformData();
        bool changed = false;
        if (state.isMatrixDirty()) {
            std::memcpy(buffer->data(), state.combinedMatrix().constData(), 64);
            changed = true;
        }
        // Written whenever it differs from what the buffer holds: the stream's matrix can
        // change with any picture, and the buffer may last have served another surface.
        const float* colour = static_cast<NV12Material*>(material)->colour.constData();
        if (std::memcmp(buffer->data() + 64, colour, 64) != 0) {
            std::memcpy(buffer->data() + 64, colour, 64);
            changed = true;
        }
        if (state.isOpacityDirty()) {
            const float opacity = state.opacity();
            std::memcpy(buffer->data() + 128, &opacity, 4);
            changed = true;
        }
        return changed;
    }

    void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* material,
                            QSGMaterial*) override {
        auto* m = static_cast<NV12Material*>(material);
        // Binding 1 is luma and any other binding is chroma, so the fragment shader's sampler
        // bindings must agree.
        PlaneTexture* plane = binding == 1 ? &m->luma : &m->chroma;
        // The scene graph does not commit a material's textures itself; without this call the
        // planes would never be uploaded.
        plane->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = plane;
    }
};

}  // namespace

QSGMaterialShader* NV12Material::createShader(QSGRendererInterface::RenderMode) const {
    return new NV12Shader;
}

NV12VideoNode::NV12VideoNode()
    : material_(new NV12Material), geometry_(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4) {
    setGeometry(&geometry_);
    setMaterial(material_);
    // The node deletes the material, while the geometry is a plain member and must not get the
    // matching ownership flag.
    setFlag(QSGNode::OwnsMaterial, true);
}

NV12VideoNode::~NV12VideoNode() = default;

void NV12VideoNode::setPicture(const Picture& picture) {
    material_->luma.setPicture(picture);
    material_->chroma.setPicture(picture);
    const std::pair colour{displayMatrix(picture), picture.isFullRange()};
    // The matrix is rebuilt only when the stream's matrix or range changes, not for every picture.
    if (colour != colour_) {
        colour_ = colour;
        material_->colour = yCbCrToRGB(colour.first, colour.second);
    }
    // Without the dirty mark the scene graph would not know that the textures have new content to
    // draw.
    markDirty(QSGNode::DirtyMaterial);
}

void NV12VideoNode::setRect(const QRectF& rect) {
    if (rect == rect_) return;
    rect_ = rect;
    // Texture coordinates run from 0 to 1, so the whole picture fills the rectangle; the helper
    // fills the four vertices made in the constructor.
    QSGGeometry::updateTexturedRectGeometry(&geometry_, rect, QRectF(0, 0, 1, 1));
    markDirty(QSGNode::DirtyGeometry);
}

}  // namespace zt::ui
