// The REPL page's plotter under a stream: the virtual board runs a program that prints 200 labelled
// number lines a second for a minute while the page, logged in to it, plots them. Measured twice,
// with the plotter on and with it off, in the program's own web engine: the page's frame times,
// how late its event loop runs a 10 ms timer, how long a host call takes to come back, the page's
// memory after the minute, and whether the terminal and the plot got every line.

#include "benchutil.h"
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
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>

namespace {

using BenchUtil::loadAverage;
using BenchUtil::median;
using BenchUtil::pauseMs;
using BenchUtil::waitUntil;

struct Options {
    QString runDir;
    int seconds = 60;
    int rate = 200;
};

// Paced by the board's own clock, so a slow page cannot slow the stream down.
QString streamProgram(int lines, int rate) {
    return QStringLiteral("import time\n"
                          "t0 = time.ticks_ms()\n"
                          "for i in range(%1):\n"
                          "    while time.ticks_diff(time.ticks_ms(), t0) < i * 1000 // %2:\n"
                          "        time.sleep_ms(1)\n"
                          "    print('距离:', i %% 400, '光线:', (i * 7) %% 1024)\n"
                          "print('stream-done')\n")
        .arg(lines)
        .arg(rate)
        .replace(QLatin1String("%%"), QLatin1String("%"));
}

// The page records its frames, its event loop's lateness and its JS heap.
const char* kProbe = R"(
(function () {
  const p = (window.__benchProbe = { frames: [], lags: [] });
  let last = 0;
  (function frame(t) {
    if (last) p.frames.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  })(performance.now());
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

QList<double> numbers(const QJsonArray& a) {
    QList<double> out;
    for (const QJsonValue& v : a)
        out << v.toDouble();
    return out;
}

qint64 rssKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool runOnce(const Options& o, bool plotOn) {
    FreshBoard board;
    if (!board.start()) {
        std::printf("virtual board: %s\n", qPrintable(board.error()));
        return false;
    }
    PageHost repl(
        QUrl::fromLocalFile(QDir(o.runDir).absoluteFilePath(QStringLiteral("webrepl/webrepl.html"))));
    if (!repl.loadKnownPage()) {
        std::printf("the REPL page did not load\n");
        return false;
    }
    repl.eval(QStringLiteral("qbutton('%1')").arg(board.url()));
    if (!waitUntil([&] { return repl.messages.contains(QStringLiteral("设备连接成功")); }))
        return false;
    repl.eval(QStringLiteral("pawsscode(5807)"));
    if (!waitUntil([&] { return repl.eval(QStringLiteral("window.__replState.atPrompt")).isTrue(); }))
        return false;
    if (plotOn) {
        repl.eval(QStringLiteral("document.getElementById('plot-toggle').click()"));
        if (!waitUntil(
                [&] { return repl.eval(QStringLiteral("window.__replState.plot.loaded")).isTrue(); })) {
            std::printf("the plotter did not load\n");
            return false;
        }
    }
    const int lines = o.seconds * o.rate;
    repl.bridge.setstr(streamProgram(lines, o.rate));
    repl.pages->call(QStringLiteral("getcode()"));
    if (!waitUntil([&] { return repl.messages.contains(QStringLiteral("下载成功")); })) {
        std::printf("the stream program was not stored\n");
        return false;
    }
    const qint64 pid = repl.view.page()->renderProcessPid();
    const qint64 rssBefore = rssKiB(pid);
    repl.eval(QString::fromLatin1(kProbe));
    repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));

    // The host's calls into the page while the stream runs: each one's round trip. The page counts
    // the number lines it took whether or not the plotter is in view, which tells when all are in.
    QList<double> calls;
    QElapsedTimer all;
    all.start();
    bool done = false;
    while (!done && all.elapsed() < (o.seconds + 60) * 1000) {
        QElapsedTimer t;
        t.start();
        repl.eval(QStringLiteral("0"));
        calls << double(t.nsecsElapsed()) / 1e6;
        done = repl.text(QStringLiteral("String(window.__replState.plot.lines)")).toInt() >= lines;
        pauseMs(250);
    }
    done = done && waitUntil([&] {
               return repl.text(QStringLiteral("window.__terminalText().slice(-200)"))
                   .contains(QLatin1String("stream-done"));
           });
    const double streamSeconds = all.elapsed() / 1000.0;
    pauseMs(500);
    const QJsonObject probe =
        QJsonDocument::fromJson(repl.text(QStringLiteral("JSON.stringify(window.__benchProbe)")).toUtf8())
            .object();
    const qint64 rssAfter = rssKiB(pid);
    const double heapMiB =
        repl.text(QStringLiteral("String(performance.memory ? performance.memory.usedJSHeapSize : -1)"))
            .toDouble() /
        1048576.0;

    // Complete: the terminal's scrollback ends with an unbroken run of the stream's last lines.
    const QStringList shown = repl.text(QStringLiteral("window.__terminalText()")).split(QLatin1Char('\n'));
    int unbroken = 0;
    int expect = lines - 1;
    for (int k = shown.indexOf(QStringLiteral("stream-done")) - 1; k >= 0 && expect >= 0; --k, --expect) {
        if (shown.at(k) != QStringLiteral("距离: %1 光线: %2").arg(expect % 400).arg((expect * 7) % 1024))
            break;
        ++unbroken;
    }
    const int plotted = repl.text(QStringLiteral("String(window.__replState.plot.lines)")).toInt();

    const QList<double> frames = numbers(probe.value(QStringLiteral("frames")).toArray());
    const QList<double> lags = numbers(probe.value(QStringLiteral("lags")).toArray());
    std::printf("plotter %s: %d lines in %.1f s\n", plotOn ? "on " : "off", lines, streamSeconds);
    std::printf("  frame time       median %.1f ms, 95%% %.1f ms, 99%% %.1f ms, max %.1f ms (%lld frames)\n",
                median(frames), percentile(frames, 0.95), percentile(frames, 0.99), percentile(frames, 1.0),
                qint64(frames.size()));
    std::printf("  10 ms timer late median %.1f ms, 99%% %.1f ms, max %.1f ms\n", median(lags),
                percentile(lags, 0.99), percentile(lags, 1.0));
    std::printf("  host call        median %.1f ms, max %.1f ms (%lld calls)\n", median(calls),
                percentile(calls, 1.0), qint64(calls.size()));
    std::printf("  page memory      renderer RSS %.1f -> %.1f MiB, JS heap %.1f MiB after the minute\n",
                rssBefore / 1024.0, rssAfter / 1024.0, heapMiB);
    std::printf("  terminal         last %d lines unbroken (scrollback %d lines)%s\n", unbroken,
                int(shown.size()), unbroken >= std::min(lines, 4900) ? "" : "  <- LINES MISSING");
    std::printf("  plot             %d of %d lines taken%s\n", plotted, lines,
                !plotOn || plotted == lines ? "" : "  <- LINES MISSING");
    std::fflush(stdout);
    return done && unbroken >= std::min(lines, 4900) && (!plotOn || plotted == lines);
}

} // namespace

int main(int argc, char* argv[]) {
    BenchUtil::prepareEngine(argc, argv);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The REPL page's plotter under a stream of number lines"));
    parser.addHelpOption();
    QCommandLineOption seconds(QStringLiteral("seconds"),
                               QStringLiteral("how long the board prints (default 60)"), QStringLiteral("S"),
                               QStringLiteral("60"));
    QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("lines a second (default 200)"),
                            QStringLiteral("N"), QStringLiteral("200"));
    QCommandLineOption runDir(QStringLiteral("run-dir"), QStringLiteral("the run folder with the pages"),
                              QStringLiteral("DIR"), QStringLiteral(BENCH_DEFAULT_RUN_DIR));
    QCommandLineOption xvfb(QStringLiteral("xvfb"),
                            QStringLiteral("draw on the X display of DISPLAY instead of offscreen"));
    parser.addOptions({seconds, rate, runDir, xvfb});
    parser.process(app);

    Options o;
    o.seconds = std::max(1, parser.value(seconds).toInt());
    o.rate = std::max(1, parser.value(rate).toInt());
    o.runDir = QDir(parser.value(runDir)).absolutePath();

    std::printf("load average %s\n", qPrintable(loadAverage()));
    bool ok = runOnce(o, true);
    ok = runOnce(o, false) && ok;
    return ok ? 0 : 1;
}
