// Loading a camera-setup view into a window and driving it by object names.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "ZTUI/QmlModules.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::test {

class SetupView {
  public:
    // Loads <file> of module Zentaro.Setup with the given initial properties into a shown window.
    SetupView(const QString& file, const QVariantMap& properties, QSize size = {1000, 760}) {
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(size);
        QQmlComponent component(&engine_, ui::qmlModuleFile(QStringLiteral("Zentaro.Setup"), file));
        QObject* made = component.createWithInitialProperties(properties);
        if (!made) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root_ = qobject_cast<QQuickItem*>(made);
        root_->setParentItem(window_->contentItem());
        root_->setSize(size);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) ADD_FAILURE() << "window not exposed";
    }
    ~SetupView() {
        // Out of the scene first, and one more frame, so the scene graph lets go of
        // what it drew for the view's items.
        if (root_) root_->setParentItem(nullptr);
        (void)window_->grabWindow();
        delete root_;
        window_.reset();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    QQuickWindow* window() const { return window_.get(); }
    QQuickItem* root() const { return root_; }
    void resize(QSize size) {
        window_->resize(size);
        root_->setSize(size);
        settle();
    }
    // Ends the view as the window would when it leaves.
    void destroyRoot() {
        root_->setParentItem(nullptr);
        (void)window_->grabWindow();
        delete root_;
        root_ = nullptr;
    }

    // Searched through the item tree of the whole window: items made by a Repeater
    // and the contents of popups have no QObject parent to find them by.
    QQuickItem* item(const char* name) const {
        auto* found = findItem(window_->contentItem(), QString::fromLatin1(name));
        if (!found) ADD_FAILURE() << "no item " << name;
        return found;
    }
    QObject* object(const char* name) const {
        return root_ ? root_->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
    }
    // Visible in the scene: itself and every ancestor.
    static bool shown(const QQuickItem* item) { return item && item->isVisible(); }
    static bool enabled(const QQuickItem* item) { return item && item->isEnabled(); }
    static QString text(const QQuickItem* item) {
        return item ? item->property("text").toString() : QString();
    }

    // Events, then one rendered frame: layouts place their items only when polished.
    void settle() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        (void)window_->grabWindow();
        QCoreApplication::processEvents();
    }
    QPointF centre(QQuickItem* item) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    }
    void click(QQuickItem* item) {
        ASSERT_TRUE(shown(item));
        settle();
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre(item).toPoint());
        settle();
    }
    void clickAt(QQuickItem* item, QPointF local) {
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, item->mapToScene(local).toPoint());
        settle();
    }
    // Focuses the field and types Latin-1 text as a user would; Return submits when asked.
    void type(QQuickItem* field, const QString& text, bool pressReturn = false) {
        field->forceActiveFocus();
        settle();
        for (const QChar c : text) QTest::keyClick(window_.get(), c.toLatin1());
        if (pressReturn) QTest::keyClick(window_.get(), Qt::Key_Return);
        settle();
    }

  private:
    CheckedQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
};

// Ends a real engine the panes used, on the main queue: its shutdown stops every camera
// before the executor goes.
template <class Engine>
void shutDownEngine(const MainQueue& main, std::shared_ptr<Engine>& engine) {
    (void)runOnMain(main, engine->shutdown());
    engine.reset();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace zt::test
