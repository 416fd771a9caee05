/*
 * Helpers the benchmarks share: the median of timings, waits that keep the event loop running (all
 * built on one polling wait), the system's load average read from /proc, and engine settings put
 * into the environment before the application starts.
 */
#include "benchutil.h"

#include "eventwait.h"
#include "startup.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

double BenchUtil::median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // With an even count the two middle values are averaged: {4, 1, 3, 2} sorts to {1, 2, 3, 4}
    // and gives (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool BenchUtil::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    // Asked every millisecond: the poll's period is part of every time measured through it.
    return waitForCondition(condition, timeoutMs, 1);
}

void BenchUtil::pauseMs(int ms) {
    bool done = false;
    // The timer sets the flag by reference and the wait keeps the event loop running meanwhile; a
    // pause longer than waitUntil's default 60 s ends at that timeout.
    QTimer::singleShot(ms, [&] { done = true; });
    waitUntil([&] { return done; });
}

QString BenchUtil::loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    // Only the first three space-separated fields are kept; an unreadable file gives an empty
    // string.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QString();
}

void BenchUtil::prepareEngine(int argc, char* argv[]) {
    bool headless = true;
    for (int i = 1; i < argc; ++i)
        headless = headless && qstrcmp(argv[i], "--xvfb") != 0;
    // A platform already set in the environment is kept, and the Quick backend is then left
    // untouched too.
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        // Debug and info messages, and any message starting with js:, are dropped; the rest go to
        // stderr, one per line.
        if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("js:")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // The channel's notes on the bridge's properties, dropped before they reach the handler above.
    quietenBridgeWarnings();
}
