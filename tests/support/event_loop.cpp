#include "event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace tavrix::test {

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired()) {
            return done();
        }
        // Waits for events instead of spinning; a short slice keeps the deadline checked.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void RunEventsFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(deadline.remainingTime()));
    }
}

}  // namespace tavrix::test
