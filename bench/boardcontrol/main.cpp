// Board control benchmark: Download and Stop from the program's own window (its pages, bridges and
// boxes) against the virtual board on port 8266, beside the floors from the virtual board's own
// minimal client (floor.mjs): a bare put of the same bytes, and a bare Ctrl-C to the same running
// program. Prints medians and their ratios to the floors.
//
// The stop's end is the moment the board prints its KeyboardInterrupt line, seen on the board's log
// by a thread of its own: the window's stop blocks its GUI thread for 0.1 s right after the
// interrupt, so nothing on that thread could see the line in time.

#include "buildsettings.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "prompts.h"
#include "qtprompts.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "benchutil.h"
#include "figure.h"

namespace {

using BenchUtil::loadAverage;
using BenchUtil::median;
using BenchUtil::pauseMs;
using BenchUtil::waitUntil;

// The system's monotonic clock in nanoseconds, the clock node's process.hrtime reads too.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every box is answered at once (Yes only to the mode switch); the notices are kept with their time.
class AutoPrompts final : public Prompts {
public:
    QList<std::pair<QString, qint64>> notices;
    bool confirm(QWidget*, const QString&, const QString& text) override {
        return text == QStringLiteral("是否切换模式？");
    }
    SaveAnswer askSave(QWidget*, const QString&, const QString&) override { return SaveAnswer::Cancel; }
    bool warnYesNo(QWidget*, const QString&, const QString&) override { return false; }
    void notice(QWidget*, const QString&, const QString& text) override { notices.append({text, nowNs()}); }
    void warningOk(QWidget*, const QString&, const QString&) override {}
    void informationOk(QWidget*, const QString&, const QString&) override {}
    void about(QWidget*, const QString&, const QString&) override {}
    void choose(const Chooser&, const std::function<void(const QString&)>&) override {}
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    // Nothing here upgrades; should it, the program's own dialog shows.
    std::optional<QString> password(QWidget*, const PasswordQuestion&) override { return std::nullopt; }
    std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget* parent,
                                                    std::function<void()> canceled) override {
        return m_real.upgradeProgress(parent, std::move(canceled));
    }
    void pause(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }
    QDateTime now() override { return QDateTime::currentDateTime(); }

private:
    QtPrompts m_real;
};

// The virtual board on port 8266 of a free loopback address, with a fresh folder that it fills with
// the project's firmware. Its log is read and stamped on a thread of its own.
class Board {
public:
    struct Line {
        qint64 ns;
        QByteArray text;
    };

    ~Board() {
        if (m_context) {
            QMetaObject::invokeMethod(
                m_context,
                [this] {
                    if (m_process->state() != QProcess::NotRunning) {
                        m_process->terminate();
                        if (!m_process->waitForFinished(5000))
                            m_process->kill();
                    }
                    delete m_process;
                    delete m_context;
                },
                Qt::BlockingQueuedConnection);
        }
        m_thread.quit();
        m_thread.wait();
    }

    bool start(const QString& pace) {
        for (const char* candidate : {"127.0.0.1", "127.0.0.91", "127.0.0.92", "127.0.0.93"}) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress(QLatin1String(candidate)), 8266))
                continue;
            probe.close();
            host = QLatin1String(candidate);
            break;
        }
        if (host.isEmpty()) {
            std::fprintf(stderr, "port 8266 is taken on every loopback address tried\n");
            return false;
        }
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        const QStringList args{QStringLiteral(REPO_ROOT "/virtualboard/src/main.mjs"),
                               "--host",
                               host,
                               "--port",
                               "8266",
                               "--udp-port",
                               "0",
                               "--fs",
                               fs(),
                               "--pace",
                               pace};
        QMetaObject::invokeMethod(
            m_context,
            [this, args] {
                m_process = new QProcess;
                QObject::connect(m_process, &QProcess::readyReadStandardOutput, m_context, [this] {
                    const QByteArray data = m_process->readAllStandardOutput();
                    const qint64 ns = nowNs();
                    QMutexLocker lock(&m_mutex);
                    m_partial += data;
                    int nl;
                    while ((nl = m_partial.indexOf('\n')) >= 0) {
                        m_lines.append({ns, m_partial.left(nl)});
                        m_partial.remove(0, nl + 1);
                    }
                });
                m_process->start(QStringLiteral("node"), args);
            },
            Qt::BlockingQueuedConnection);
        if (!waitUntil([this] { return find("READY", 0).has_value(); }, 20000)) {
            std::fprintf(stderr, "the virtual board did not start\n");
            return false;
        }
        return true;
    }

    QString url() const { return QStringLiteral("ws://%1:8266/").arg(host); }
    QString fs() const { return m_dir.path(); }
    int lineCount() {
        QMutexLocker lock(&m_mutex);
        return m_lines.size();
    }
    // The first log line from index `from` on that holds `text`, with its index.
    std::optional<std::pair<int, Line>> find(const QByteArray& text, int from, qint64 notBeforeNs = 0) {
        QMutexLocker lock(&m_mutex);
        for (int i = from; i < m_lines.size(); ++i)
            if (m_lines.at(i).ns >= notBeforeNs && m_lines.at(i).text.contains(text))
                return std::make_pair(i, m_lines.at(i));
        return std::nullopt;
    }

    QString host;

private:
    QTemporaryDir m_dir;
    QThread m_thread;
    QObject* m_context = nullptr;
    QProcess* m_process = nullptr;
    QMutex m_mutex;
    QByteArray m_partial;
    QList<Line> m_lines;
};

const QByteArray kInterruptLine = "console \"KeyboardInterrupt: \"";

// A Python program of exactly `size` bytes: comment lines, then one print.
QByteArray programOfSize(int size) {
    const QByteArray last = "print('done')\n";
    QByteArray out;
    int n = 0;
    while (out.size() + last.size() < size) {
        QByteArray line = "# line " + QByteArray::number(++n) + " of a program that fills its size\n";
        const int room = size - last.size() - out.size();
        if (line.size() > room)
            line = room == 1 ? QByteArray("\n") : "#" + QByteArray(room - 2, '-') + "\n";
        out += line;
    }
    return out + last;
}

// LED 1 on, then a line every 100 ms until interrupted.
const QByteArray kLoopProgram = "import time\n"
                                "import Zentaro\n"
                                "Zentaro.led(1, True)\n"
                                "n = 0\n"
                                "while True:\n"
                                "    n += 1\n"
                                "    print('tick', n)\n"
                                "    time.sleep_ms(100)\n";

struct FloorRuns {
    QMap<int, QList<double>> puts; // by size
    QList<double> stops;
};

FloorRuns floorRuns(Board& board, int runs, int quietMs, const QString& loopFile, const QStringList& files) {
    FloorRuns result;
    const int from = board.lineCount();
    QProcess node;
    node.start(QStringLiteral("node"), QStringList{QStringLiteral(BENCH_SOURCE_DIR "/floor.mjs"), board.url(),
                                                   BuildSettings::webreplPassword(), QString::number(runs),
                                                   QString::number(quietMs), loopFile} +
                                           files);
    if (!node.waitForFinished(600000) || node.exitCode() != 0) {
        std::fprintf(stderr, "floor.mjs failed: %s\n", node.readAllStandardError().constData());
        return {};
    }
    for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.first() == "PUT") {
            for (int i = 2; i < words.size(); ++i)
                result.puts[words.at(1).toInt()] << words.at(i).toDouble();
        } else if (words.first() == "STOP") {
            int at = from;
            for (int i = 1; i < words.size(); ++i) {
                const qint64 sent = words.at(i).toLongLong();
                const auto seen = board.find(kInterruptLine, at, sent);
                if (!seen) {
                    std::fprintf(stderr,
                                 "no KeyboardInterrupt on the board's log after the floor's Ctrl-C\n");
                    return {};
                }
                result.stops << double(seen->second.ns - sent) / 1e6;
                at = seen->first + 1;
            }
        }
    }
    return result;
}

struct WindowRuns {
    QMap<int, QList<double>> downloads; // by size: pressing Download until the box "下载成功"
    QMap<int, QList<double>> handOver;  // of that: until the program hand-over getcode() is issued
    QMap<int, QList<double>> store;     // from getcode() until the page's report reaches the bridge
    QList<double> stops;                // pressing Run again until the board's KeyboardInterrupt
};

// When the window issued its program hand-over, and when the page's report reached the bridge.
struct Marks {
    qint64 handOver = 0;
    qint64 report = 0;
};

bool placeProgram(micropythongui& w, const QByteArray& text) {
    w.myObj1->setstr(QString::fromUtf8(text));
    bool placed = false;
    w.upperChannel()->call(QStringLiteral("editorimportcode()"), [&](const PageResult&) { placed = true; });
    return waitUntil([&] { return placed; });
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Presses Download and waits for the box; the time to it, or nothing when the download failed.
std::optional<double> download(micropythongui& w, AutoPrompts& prompts, Board& board,
                               const QByteArray& program, qint64* started = nullptr) {
    prompts.notices.clear();
    const qint64 t0 = nowNs();
    if (started)
        *started = t0;
    w.actiondownload->trigger();
    if (!waitUntil([&] { return !prompts.notices.isEmpty(); }) ||
        prompts.notices.first().first != QStringLiteral("下载成功") ||
        readFile(board.fs() + QStringLiteral("/main2.py")) != program) {
        std::fprintf(stderr, "a download did not succeed\n");
        return std::nullopt;
    }
    return double(prompts.notices.first().second - t0) / 1e6;
}

WindowRuns windowRuns(Board& board, int runs, int quietMs, const QList<QByteArray>& programs,
                      const QString& codeFile) {
    WindowRuns result;
    AutoPrompts prompts;
    micropythongui w(&prompts);
    w.show(); // a hidden page's timers are throttled to one a second: the user sees the window
    if (!waitUntil([&] { return w.loadf && w.bloadf; }, 30000)) {
        std::fprintf(stderr, "the pages did not load\n");
        return {};
    }
    // Python mode, with a current file, so that Save writes without a dialog.
    w.pythoncode();
    if (!waitUntil([&] { return w.codemode; }, 30000)) {
        std::fprintf(stderr, "the Python editor did not load\n");
        return {};
    }
    w.codepath = codeFile;
    Marks marks;
    QObject::connect(w.lowerChannel(), &PageChannel::scriptIssued, [&](const QString& script) {
        if (script == QLatin1String("getcode()"))
            marks.handOver = nowNs();
    });
    // Connected ahead of the window's own handler, so the report is stamped before it is handled.
    QObject::disconnect(w.myObj, &MySharedObject::sendmsg, &w, &micropythongui::get_jsmsg);
    QObject::connect(w.myObj, &MySharedObject::sendmsg, [&](const QVariant& m) {
        if (m.toString() == QStringLiteral("下载成功"))
            marks.report = nowNs();
    });
    QObject::connect(w.myObj, &MySharedObject::sendmsg, &w, &micropythongui::get_jsmsg);
    const int logins = board.lineCount();
    w.connectwifi_emil(1, board.host);
    if (!waitUntil([&] { return w.wificonnetct && board.find("webrepl login", logins); }, 20000)) {
        std::fprintf(stderr, "the window did not connect to the board\n");
        return {};
    }

    for (const QByteArray& program : programs) {
        if (!placeProgram(w, program))
            return {};
        for (int r = 0; r <= runs; ++r) { // the first run warms up and is not counted
            pauseMs(quietMs);
            qint64 t0 = 0;
            const auto ms = download(w, prompts, board, program, &t0);
            if (!ms)
                return {};
            if (r > 0) {
                result.downloads[program.size()] << *ms;
                result.handOver[program.size()] << double(marks.handOver - t0) / 1e6;
                result.store[program.size()] << double(marks.report - marks.handOver) / 1e6;
            }
        }
    }

    if (!placeProgram(w, kLoopProgram))
        return {};
    pauseMs(quietMs);
    if (!download(w, prompts, board, kLoopProgram))
        return {};
    for (int r = 0; r < runs; ++r) {
        pauseMs(quietMs);
        const int from = board.lineCount();
        w.actionruncode->trigger();
        if (!waitUntil([&] { return board.find("tick", from).has_value(); }))
            return {};
        pauseMs(quietMs);
        const qint64 t0 = nowNs();
        w.actionruncode->trigger();
        if (!waitUntil(
                [&] { return board.find(kInterruptLine, from, t0) && board.find("pin 16 0", from, t0); })) {
            std::fprintf(stderr, "the program did not stop\n");
            return {};
        }
        result.stops << double(board.find(kInterruptLine, from, t0)->second.ns - t0) / 1e6;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    BenchUtil::prepareEngine(argc, argv);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("Download and Stop from the window against the client's floors.");
    parser.addHelpOption();
    parser.addOption({"runs", "Measured runs of each (default 7).", "N", "7"});
    parser.addOption(
        {"pace", "The virtual board's --pace: esp8266 or none (default esp8266).", "PACE", "esp8266"});
    parser.addOption({"quiet-ms", "Quiet time before each run (default 400).", "MS", "400"});
    parser.addOption({"run-dir", "The run folder with the pages.", "DIR", BENCH_DEFAULT_RUN_DIR});
    parser.process(app);
    const int runs = std::max(1, parser.value("runs").toInt());
    const int quietMs = std::max(0, parser.value("quiet-ms").toInt());
    const QString runDir = QDir(parser.value("run-dir")).absolutePath();
    // The window finds its pages and images in the run folder, named as its data folder (the
    // benchmark program does not lie in it).
    if (!QDir(runDir).exists()) {
        std::fprintf(stderr, "no run folder at %s\n", qPrintable(runDir));
        return 2;
    }
    qputenv("XIAOCHE_DATA_DIR", QFile::encodeName(runDir));

    QTemporaryDir work;
    const QList<int> sizes{4096, 32768};
    QList<QByteArray> programs;
    QStringList files;
    for (int size : sizes) {
        programs << programOfSize(size);
        files << work.filePath(QStringLiteral("program-%1.py").arg(size));
    }
    const QString loopFile = work.filePath(QStringLiteral("loop.py"));
    for (int i = 0; i <= programs.size(); ++i) {
        QFile f(i < programs.size() ? files.at(i) : loopFile);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(i < programs.size() ? programs.at(i) : kLoopProgram) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }

    Board board;
    if (!board.start(parser.value("pace")))
        return 1;
    // The client's session first: the board takes one at a time.
    const FloorRuns floor = floorRuns(board, runs, quietMs, loopFile, files);
    const WindowRuns window =
        windowRuns(board, runs, quietMs, programs, work.filePath(QStringLiteral("program.py")));
    if (floor.stops.isEmpty() || window.stops.isEmpty())
        return 1;

    std::printf("Board control on the virtual board (pace %s), loopback, %d runs, median ms (load %s)\n",
                qPrintable(parser.value("pace")), runs, qPrintable(loadAverage()));
    std::printf("%-16s %9s %9s %8s %9s   %s\n", "", "floor", "window", "/ floor", "fastest",
                "window = hand-over + page store + box");
    for (int size : sizes) {
        const QList<double>& d = window.downloads.value(size);
        const double handOver = median(window.handOver.value(size));
        const double store = median(window.store.value(size));
        std::printf("%-16s %9.1f %9.1f %7.2fx %9.1f   %.1f + %.1f + %.1f\n",
                    qPrintable(QStringLiteral("download %1 KiB").arg(size / 1024)),
                    median(floor.puts.value(size)), median(d), median(d) / median(floor.puts.value(size)),
                    *std::min_element(d.begin(), d.end()), handOver, store, median(d) - handOver - store);
        BenchFigure::report(BenchFigure::format("Download of %.0f KiB", size / 1024.0) + " (--pace " +
                                parser.value("pace").toStdString() + ")",
                            BenchFigure::format("%.1f ms", median(d)),
                            BenchFigure::format("floor %.1f ms", median(floor.puts.value(size))), "-",
                            BenchFigure::format("%.2fx", median(d) / median(floor.puts.value(size))), "-");
    }
    std::printf("%-16s %9.1f %9.1f %7.2fx %9.1f\n", "stop", median(floor.stops), median(window.stops),
                median(window.stops) / median(floor.stops),
                *std::min_element(window.stops.begin(), window.stops.end()));
    BenchFigure::report("Stop (--pace " + parser.value("pace").toStdString() + ")",
                        BenchFigure::format("%.1f ms", median(window.stops)),
                        BenchFigure::format("floor %.1f ms", median(floor.stops)), "-",
                        BenchFigure::format("%.2fx", median(window.stops) / median(floor.stops)), "-");
    return 0;
}
