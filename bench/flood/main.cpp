// The REPL page under a program that prints without pause, in the program's own web engine.
//
// Rate: a WebREPL server of the benchmark's own (login, then console lines of 200 characters, each
// sent as the board sends a print: the text, then its line end, as two text frames) offers output
// at rising rates, a few seconds each. For each rate the page's own counters say how much console
// text it took in and handed to its terminal, and a 10 ms timer in the page says how late its event
// loop ran. The figure is the highest rate the page took in whole (nothing left out of the
// terminal, the terminal caught up soon after) with its event loop late by less than 50 ms (99th
// percentile; the maximum is printed too).
//
// Stop and Download: the virtual board runs `while True: print('x' * 200)` for 10 s as fast as it
// prints; then the host's stop (interrupt, end reset) until the page shows the prompt with its
// terminal caught up, and, after another 10 s of flood, a Download until its report, against the
// same Download on the idle board.

#include "benchutil.h"
#include "figure.h"
#include "freshboard.h"
#include "pagehost.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>

namespace {

using BenchUtil::loadAverage;
using BenchUtil::median;
using BenchUtil::pauseMs;
using BenchUtil::waitUntil;

const double kLagGoalMs = 50;
const double kRateGoal = 1e6;
const double kStopGoalMs = 1000;

// Just enough of a WebREPL server: the login, then console text at a set rate.
class FloodServer : public QObject {
public:
    bool listen() {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
                if (!m_loggedIn && text.endsWith(QLatin1Char('\r'))) {
                    m_loggedIn = true;
                    m_client->sendTextMessage(QStringLiteral("\r\nWebREPL connected\r\n>>> "));
                }
            });
            m_client->sendTextMessage(QStringLiteral("Password: "));
        });
        connect(&m_tick, &QTimer::timeout, this, [this] { send(); });
        m_tick.setTimerType(Qt::PreciseTimer);
        return true;
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort()); }
    bool loggedIn() const { return m_loggedIn; }

    // Bytes a second; 0 stops.
    void flood(double rate) {
        m_rate = rate;
        m_sent = 0;
        m_clock.start();
        if (rate > 0)
            m_tick.start(2);
        else
            m_tick.stop();
    }
    // Bytes the socket has not passed on yet.
    qint64 backlog() const { return m_client ? m_client->bytesToWrite() : 0; }

private:
    void send() {
        if (!m_client)
            return;
        const qint64 due = qint64(m_rate * m_clock.nsecsElapsed() / 1e9);
        // A server that finds its socket full waits, as the board does.
        while (m_sent < due && m_client->bytesToWrite() < 256 * 1024) {
            m_client->sendTextMessage(m_line);
            m_client->sendTextMessage(QStringLiteral("\r\n"));
            m_sent += m_line.size() + 2;
        }
    }

    QWebSocketServer m_server{QStringLiteral("flood"), QWebSocketServer::NonSecureMode};
    QWebSocket* m_client = nullptr;
    bool m_loggedIn = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
    double m_rate = 0;
    qint64 m_sent = 0;
    const QString m_line = QString(198, QLatin1Char('x'));
};

// The page records how late a 10 ms timer runs, from a mark on.
const char* kLagProbe = R"(
(function () {
  const p = (window.__benchLag = { lags: [] });
  let due = performance.now() + 10;
  setInterval(function () {
    const now = performance.now();
    p.lags.push(Math.max(0, now - due));
    due = now + 10;
  }, 10);
  return true;
})()
)";

double percentile(QList<double> v, double q) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min(int(v.size()) - 1, int(q * (v.size() - 1) + 0.5)));
}

QJsonObject pageOutput(PageHost& repl) {
    return QJsonDocument::fromJson(
               repl.text(QStringLiteral("JSON.stringify(window.__replState.output)")).toUtf8())
        .object();
}

QList<double> takeLags(PageHost& repl) {
    const QJsonArray a =
        QJsonDocument::fromJson(
            repl.text(QStringLiteral("JSON.stringify(window.__benchLag.lags.splice(0))")).toUtf8())
            .array();
    QList<double> out;
    for (const QJsonValue& v : a)
        out << v.toDouble();
    return out;
}

bool loadPage(PageHost& repl, const QString& runDir) {
    repl.url = QUrl::fromLocalFile(QDir(runDir).absoluteFilePath(QStringLiteral("webrepl/webrepl.html")));
    return repl.loadKnownPage();
}

bool logIn(PageHost& repl, const QString& url) {
    repl.eval(QStringLiteral("qbutton('%1')").arg(url));
    if (!waitUntil([&] { return repl.messages.contains(QStringLiteral("设备连接成功")); }))
        return false;
    repl.eval(QStringLiteral("pawsscode(5807)"));
    return waitUntil([&] { return repl.eval(QStringLiteral("window.__replState.atPrompt")).isTrue(); });
}

// The highest rate taken in whole with the event loop on time; -1 when the run failed.
double measureRate(const QString& runDir, int stepSeconds) {
    FloodServer server;
    if (!server.listen())
        return -1;
    PageHost repl(PageHost::replPage());
    if (!loadPage(repl, runDir)) {
        std::printf("the page did not load from %s\n", qPrintable(runDir));
        return -1;
    }
    if (!logIn(repl, server.url())) {
        std::printf("the page did not log in to the benchmark's server: %s / %s\n",
                    qPrintable(repl.messages.join(QLatin1Char(' '))),
                    qPrintable(repl.text(QStringLiteral("JSON.stringify(window.__replState)")).left(400)));
        return -1;
    }
    repl.eval(QString::fromLatin1(kLagProbe));
    double best = 0;
    for (double rate : {125e3, 250e3, 500e3, 1e6, 2e6, 4e6, 8e6}) {
        pauseMs(200);
        takeLags(repl);
        const QJsonObject before = pageOutput(repl);
        QElapsedTimer t;
        t.start();
        server.flood(rate);
        pauseMs(stepSeconds * 1000);
        server.flood(0);
        const double seconds = t.nsecsElapsed() / 1e9;
        const QJsonObject after = pageOutput(repl);
        const QList<double> lags = takeLags(repl);
        // The terminal catches up with what came.
        QElapsedTimer drain;
        drain.start();
        const bool caughtUp = waitUntil(
            [&] { return server.backlog() == 0 && pageOutput(repl).value(QStringLiteral("idle")).toBool(); },
            10000);
        const QJsonObject end = pageOutput(repl);
        const double took = (after.value(QStringLiteral("received")).toDouble() -
                             before.value(QStringLiteral("received")).toDouble()) /
                            seconds;
        const double skipped = end.value(QStringLiteral("skipped")).toDouble() -
                               before.value(QStringLiteral("skipped")).toDouble();
        const double lag99 = percentile(lags, 0.99);
        const bool kept = skipped == 0 && caughtUp && lag99 < kLagGoalMs && took >= 0.9 * rate;
        std::printf(
            "  offered %6.0f KB/s: took in %6.0f KB/s, left out %.0f chars, event loop late 99%% %.1f ms "
            "(max %.1f ms), caught up %s in %lld ms -> %s\n",
            rate / 1e3, took / 1e3, skipped, lag99, percentile(lags, 1.0), caughtUp ? "yes" : "NO",
            drain.elapsed(), kept ? "kept up" : "did not keep up");
        std::fflush(stdout);
        if (kept)
            best = std::max(best, took);
        else
            break;
    }
    return best;
}

bool flood(FreshBoard& board, PageHost& repl, int seconds) {
    board.put(QStringLiteral("main2.py"), "while True:\n    print('x' * 200)\n");
    const double before = pageOutput(repl).value(QStringLiteral("received")).toDouble();
    repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));
    if (!waitUntil(
            [&] { return pageOutput(repl).value(QStringLiteral("received")).toDouble() > before + 1000; }))
        return false;
    QElapsedTimer t;
    t.start();
    pauseMs(seconds * 1000);
    const double got = pageOutput(repl).value(QStringLiteral("received")).toDouble() - before;
    std::printf("  %d s of flood: the page took in %.0f KB (%.0f KB/s)\n", seconds, got / 1e3,
                got / 1e3 / (t.elapsed() / 1000.0));
    return true;
}

bool atPromptAndShown(PageHost& repl) {
    return repl.eval(QStringLiteral("window.__replState.atPrompt && window.__replState.output.idle"))
        .isTrue();
}

// Time from the stop until the prompt is shown; -1 when it never was.
double measureStop(const QString& runDir, int seconds, double* storeIdleMs, double* storeBusyMs) {
    FreshBoard board;
    if (!board.start()) {
        std::printf("virtual board: %s\n", qPrintable(board.error()));
        return -1;
    }
    PageHost repl(PageHost::replPage());
    if (!loadPage(repl, runDir) || !logIn(repl, board.url()))
        return -1;
    auto store = [&](const QString& text) {
        repl.messages.clear();
        QElapsedTimer t;
        t.start();
        repl.placeAndCall(text, QStringLiteral("getcode()"));
        if (!waitUntil([&] { return repl.messages.contains(QStringLiteral("下载成功")); }, 120000))
            return -1.0;
        return double(t.elapsed());
    };
    *storeIdleMs = store(QStringLiteral("print('新程序')\n"));

    if (!flood(board, repl, seconds))
        return -1;
    QElapsedTimer t;
    t.start();
    repl.eval(QStringLiteral("runcode(\"\x03\")"));
    repl.eval(QStringLiteral("runcode(\"Velmor.set('endReset()\\n',34)\")"));
    const bool back = waitUntil([&] { return atPromptAndShown(repl); }, 120000);
    const double stopMs = back ? double(t.elapsed()) : -1;
    std::printf("  stop: the prompt was shown %.0f ms after the stop\n", stopMs);

    if (!flood(board, repl, seconds))
        return -1;
    *storeBusyMs = store(QStringLiteral("print('新程序')\n# 2\n"));
    std::printf("  download: %.0f ms on the idle board, %.0f ms during the flood\n", *storeIdleMs,
                *storeBusyMs);
    std::fflush(stdout);
    return stopMs;
}

} // namespace

int main(int argc, char* argv[]) {
    BenchUtil::prepareEngine(argc, argv);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The REPL page under a program that prints without pause"));
    parser.addHelpOption();
    QCommandLineOption step(QStringLiteral("step-seconds"),
                            QStringLiteral("seconds at each rate (default 3)"), QStringLiteral("S"),
                            QStringLiteral("3"));
    QCommandLineOption seconds(QStringLiteral("seconds"),
                               QStringLiteral("seconds of flood before Stop and Download (default 10)"),
                               QStringLiteral("S"), QStringLiteral("10"));
    QCommandLineOption runDir(QStringLiteral("run-dir"), QStringLiteral("the run folder with the pages"),
                              QStringLiteral("DIR"), QStringLiteral(BENCH_DEFAULT_RUN_DIR));
    QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("accepted for bench/run-all; one run"),
                            QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption xvfb(QStringLiteral("xvfb"),
                            QStringLiteral("draw on the X display of DISPLAY instead of offscreen"));
    parser.addOptions({step, seconds, runDir, runs, xvfb});
    parser.process(app);
    const QString dir = QDir(parser.value(runDir)).absolutePath();
    // The program's engine serves its pages only from the data folder it is given.
    qputenv("XIAOCHE_DATA_DIR", QFile::encodeName(dir));

    std::printf("load average %s\n", qPrintable(loadAverage()));
    std::printf("output rate the page keeps up with:\n");
    const double rate = measureRate(dir, std::max(1, parser.value(step).toInt()));
    std::printf("stop and download after a flood from the virtual board:\n");
    double storeIdle = -1;
    double storeBusy = -1;
    const double stop = measureStop(dir, std::max(1, parser.value(seconds).toInt()), &storeIdle, &storeBusy);

    using namespace BenchFigure;
    const bool rateMet = rate >= kRateGoal;
    const bool stopMet = stop >= 0 && stop < kStopGoalMs;
    const bool storeMet = storeIdle >= 0 && storeBusy >= 0 && storeBusy <= storeIdle + 1000;
    std::printf("\nflood: page keeps up with %.0f KB/s (goal at least %.0f KB/s): %s\n", rate / 1e3,
                kRateGoal / 1e3, verdict(rateMet));
    std::printf("flood: stop after 10 s of flood %.0f ms (goal under %.0f ms): %s\n", stop, kStopGoalMs,
                verdict(stopMet));
    std::printf("flood: download during flood %.0f ms, idle %.0f ms (goal at most 1000 ms more): %s\n",
                storeBusy, storeIdle, verdict(storeMet));
    report("flood: output rate kept up with (KB/s)", format("%.0f", rate / 1e3), "-", ">= 1000", "-",
           verdict(rateMet));
    report("flood: stop after 10 s of flood (ms)", format("%.0f", stop), "-", "< 1000", "-",
           verdict(stopMet));
    report("flood: download during flood (ms)", format("%.0f", storeBusy), format("idle %.0f ms", storeIdle),
           "idle + 1000", "-", verdict(storeMet));
    if (rate < 0 || stop < 0 || storeIdle < 0 || storeBusy < 0)
        return 1;
    return rateMet && stopMet && storeMet ? 0 : 3;
}
