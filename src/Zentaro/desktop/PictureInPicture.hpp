// The floating picture-in-picture panel: one camera's live video above other
// windows on every desktop, 16:9 and at least 224 x 126.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickView>

#include "Zentaro/desktop/DesktopWindows.hpp"

class QQmlEngine;

namespace zt {

class PicturePanel : public QQuickView, public PictureSurface {
    Q_OBJECT
    // PicturePanel.qml is its content, so the window takes another name in QML.
    QML_NAMED_ELEMENT(PicturePanelWindow)
    QML_UNCREATABLE("made by the window model")
    Q_PROPERTY(QString cameraId READ cameraId NOTIFY contentChanged)
    Q_PROPERTY(QString cameraName READ cameraName NOTIFY contentChanged)

  public:
    PicturePanel(QQmlEngine* engine, const QRect& contentRect);

    void setContent(EngineClient* engine, const CameraSnapshot& camera, Appearance appearance,
                    std::function<void()> close, std::function<void()> openMain) override;
    void orderFront() override;
    void closeWindow() override;

    QString cameraId() const { return cameraId_; }
    QString cameraName() const { return cameraName_; }
    EngineClient* engineClient() const { return engine_; }

    // For the content's buttons and its drag area.
    Q_INVOKABLE void closePanel();
    Q_INVOKABLE void openInApp();
    Q_INVOKABLE void beginMove() { startSystemMove(); }

  Q_SIGNALS:
    void contentChanged();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;

  private:
    void runDismiss();

    QString cameraId_;
    QString cameraName_;
    EngineClient* engine_ = nullptr;
    std::function<void()> close_;
    std::function<void()> openMain_;
    bool closing_ = false;
    bool fitting_ = false;
    bool stickyAsked_ = false;
};

DesktopWindows::PanelFactory makePicturePanelFactory(QQmlEngine* engine);

}  // namespace zt
