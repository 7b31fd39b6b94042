// Our QML modules as C++ reaches them: the resource address of a module's file, and
// the singletons that stand for an object their owner made (the application, its
// preferences), which the owner gives each QML engine before it loads QML using them.
#pragma once

#include <QByteArray>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace zt::ui {

// A file of the module `uri` ("Zentaro.Live", "CameraGrid.qml"). Every module lies in
// the resources under the import path each engine has, so files loaded from here and
// `import` lines find the same module.
inline QUrl qmlModuleFile(const QString& uri, const QString& file) {
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/") + QString(uri).replace(u'.', u'/') + u'/' +
                file);
}

namespace detail {
template <class T>
QByteArray providedSingletonKey() {
    return QByteArray("zt.singleton.") + T::staticMetaObject.className();
}
}  // namespace detail

// The singleton of type T in `qml` stands for `instance`, which must outlive `qml` (or every object of it
// that uses the singleton).
template <class T>
void provideSingleton(QQmlEngine& qml, T& instance) {
    qml.setProperty(detail::providedSingletonKey<T>().constData(),
                    QVariant::fromValue(static_cast<QObject*>(&instance)));
}

// The instance given to `qml`, none if its owner gave none; for the type's create().
template <class T>
T* providedSingleton(QJSEngine* qml) {
    if (qml == nullptr) return nullptr;
    const QVariant provided = qml->property(detail::providedSingletonKey<T>().constData());
    auto* instance = qobject_cast<T*>(qvariant_cast<QObject*>(provided));
    if (instance != nullptr) QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

}  // namespace zt::ui
