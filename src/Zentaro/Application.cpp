/*
 * Builds the application objects, loads the main window and runs the event loop.
 */
#include "Zentaro/Application.hpp"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include "ZTUI/QmlTypes.hpp"
#include "ZTUI/QtMainQueue.hpp"

namespace zt::app {

int run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zentaro");
    QApplication::setDesktopFileName("app.zentaro");
    // Declared between app and engine, so it is destroyed after the engine but before the
    // application.
    ui::QtExecutionContext mainContext;
    ui::registerQmlTypes();
    QQmlApplicationEngine engine;
    engine.load(QUrl("qrc:/qml/Main.qml"));
    // load() returns nothing; an empty root list is how failure shows.
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return QApplication::exec();
}

}  // namespace zt::app
