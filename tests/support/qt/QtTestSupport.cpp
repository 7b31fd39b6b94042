/*
 * Turns problems that Qt would only log into failures of the running gtest test, and pumps the
 * event loop for tests that wait on a condition. Model tester reports come in through a
 * process-wide message handler, QML warnings through a signal connection on the engine.
 */
#include "support/qt/QtTestSupport.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QQmlError>
#include <QThread>

namespace zt::test {
namespace {

QtMessageHandler previousHandler = nullptr;

// The tester reports in its own category; every other message goes where it went.
void failOnModelTestMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && context.category != nullptr &&
        qstrcmp(context.category, "qt.modeltest") == 0) {
        ADD_FAILURE() << "item model: " << message.toStdString();
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QAbstractItemModel* CheckedModel::watched(QAbstractItemModel* model) {
    // A static initialiser runs once, however many models are checked. A second install would save
    // this handler as its own previousHandler, and forwarding would recurse without end.
    static const QtMessageHandler installed = previousHandler =
        qInstallMessageHandler(failOnModelTestMessages);
    (void)installed;
    return model;
}

// watched() runs while the arguments are evaluated, so the handler is in place before the tester's
// constructor makes its first checks.
CheckedModel::CheckedModel(QAbstractItemModel* model)
    : tester_(watched(model), QAbstractItemModelTester::FailureReportingMode::Warning) {}

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done()) {
            QThread::usleep(200);
        }
    }
    return true;
}

void failOnQmlWarnings(QQmlEngine& engine) {
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& list) {
        for (const QQmlError& e : list) ADD_FAILURE() << "QML warning: " << e.toString().toStdString();
    });
}

}  // namespace zt::test
