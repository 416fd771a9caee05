/*
 * Polls a condition from a timer inside a local event loop until it holds or time runs out.
 */
#include "eventwait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

bool waitForCondition(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
    if (condition())
        return true;
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    poll.setInterval(pollMs);
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = condition();
        // A condition met on the last poll still returns true.
        if (met || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return met;
}
