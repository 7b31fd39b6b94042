#include "support/qt/QtTestSupport.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace zt::test {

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

}  // namespace zt::test
