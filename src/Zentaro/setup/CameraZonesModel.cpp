/*
 * Keeps the camera list, the selected id and one zone editor in step. A new list or selection ends
 * in updateEditor, which replaces the editor only when the camera to edit has a different id. The
 * selection may name no listed camera; the editor then falls back to the first one.
 */
#include "Zentaro/setup/CameraZonesModel.hpp"

#include <algorithm>
#include <utility>

#include <QQmlEngine>
#include <QVariantMap>

namespace zt::app {

CameraZonesModel::CameraZonesModel(EditorFactory makeEditor, QObject* parent)
    : QObject(parent), makeEditor_(std::move(makeEditor)) {}

void CameraZonesModel::setCameras(std::vector<CameraSnapshot> cameras) {
    // Compares ids in order, so a rename refreshes the rows but leaves selection and editor alone.
    // Both comparisons must run before the list is moved into cameras_.
    const bool sameIds = std::equal(cameras.begin(), cameras.end(), cameras_.begin(), cameras_.end(),
                                    [](const auto& a, const auto& b) { return a.id == b.id; });
    const bool same = cameras == cameras_;
    cameras_ = std::move(cameras);
    if (!same) Q_EMIT camerasChanged();
    if (!sameIds) selectFirstCamera();
    updateEditor();
}

QVariantList CameraZonesModel::cameraRows() const {
    QVariantList rows;
    for (const auto& camera : cameras_) {
        QVariantMap row;
        row["cameraId"] = QString::fromStdString(camera.id.toString());
        row["name"] = QString::fromStdString(camera.name);
        rows.push_back(row);
    }
    return rows;
}

QString CameraZonesModel::selectionText() const {
    return selection_ ? QString::fromStdString(selection_->toString()) : QString();
}

int CameraZonesModel::selectedIndex() const {
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
        if (selection_ && cameras_[i].id == *selection_) return static_cast<int>(i);
    }
    // -1 also covers a selection that names no listed camera, even while the first camera is being
    // edited.
    return -1;
}

void CameraZonesModel::select(const QString& id) {
    const auto parsed = UUID::parse(id.toStdString());
    if (parsed == selection_) return;
    selection_ = parsed;
    Q_EMIT selectionChanged();
    updateEditor();
}

void CameraZonesModel::selectIndex(int index) {
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return;
    select(QString::fromStdString(cameras_[static_cast<std::size_t>(index)].id.toString()));
}

// Keeps a selection that is still listed: going from [A, B] to [B, A] with A selected changes
// nothing. Otherwise the first camera is taken, or none when the list is empty.
void CameraZonesModel::selectFirstCamera() {
    const bool known = selection_ && std::any_of(cameras_.begin(), cameras_.end(),
                                                 [&](const auto& c) { return c.id == *selection_; });
    if (known) return;
    std::optional<UUID> first;
    if (!cameras_.empty()) first = cameras_.front().id;
    if (first == selection_) return;
    selection_ = first;
    Q_EMIT selectionChanged();
}

void CameraZonesModel::updateEditor() {
    const CameraSnapshot* target = nullptr;
    for (const auto& camera : cameras_) {
        if (selection_ && camera.id == *selection_) {
            target = &camera;
            break;
        }
    }
    if (!target && !cameras_.empty()) target = &cameras_.front();
    // Edits in progress survive a list update because the editor is kept while its camera id stays
    // the same.
    if (target && editor_ && editor_->camera() == target->id) return;
    if (!target && !editor_) return;
    // Unsaved edits of the previous camera go with its editor.
    auto old = std::move(editor_);
    if (target) {
        editor_ = makeEditor_(*target);
        // editor_ owns the object, so the QML engine must not garbage-collect it.
        if (editor_) QQmlEngine::setObjectOwnership(editor_.get(), QQmlEngine::CppOwnership);
    }
    // Bindings have moved to the new editor once the signal returns.
    Q_EMIT editorChanged();
    old.reset();
}

}  // namespace zt::app
