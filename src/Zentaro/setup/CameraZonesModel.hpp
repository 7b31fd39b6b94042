// The zones destination: which camera is being edited, and one zone editor for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "Zentaro/setup/ZoneEditorModel.hpp"

namespace zt::app {

class CameraZonesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QVariantList cameras READ cameraRows NOTIFY camerasChanged)
    Q_PROPERTY(bool hasCameras READ hasCameras NOTIFY camerasChanged)
    Q_PROPERTY(QString selection READ selectionText WRITE select NOTIFY selectionChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QObject* editor READ editorObject NOTIFY editorChanged)

  public:
    // Builds the editor of one camera (a new one whenever the camera to edit changes).
    using EditorFactory = std::function<std::unique_ptr<ZoneEditorModel>(const CameraSnapshot&)>;

    explicit CameraZonesModel(EditorFactory makeEditor, QObject* parent = nullptr);

    // The configured cameras in the main window's order.
    void setCameras(std::vector<CameraSnapshot> cameras);
    const std::vector<CameraSnapshot>& cameras() const { return cameras_; }

    QVariantList cameraRows() const;
    bool hasCameras() const { return !cameras_.empty(); }
    const std::optional<UUID>& selection() const { return selection_; }
    QString selectionText() const;
    int selectedIndex() const;
    // An id that names no camera is kept as the selection, and the first camera is edited.
    void select(const QString& id);
    Q_INVOKABLE void selectIndex(int index);
    ZoneEditorModel* editor() const { return editor_.get(); }
    QObject* editorObject() const { return editor_.get(); }

  Q_SIGNALS:
    void camerasChanged();
    void selectionChanged();
    void editorChanged();

  private:
    void selectFirstCamera();
    void updateEditor();

    EditorFactory makeEditor_;
    std::vector<CameraSnapshot> cameras_;
    std::optional<UUID> selection_;
    std::unique_ptr<ZoneEditorModel> editor_;
};

}  // namespace zt::app
