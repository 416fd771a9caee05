// Firmware upgrade benchmark: the whole upgrade of the eight firmware files from the program's own
// window (its REPL page, its bridge, its progress dialog) against the virtual board on port 8266,
// compared with the floor: the same files put one after another by the virtual board's own minimal
// client. Prints medians and how they compare with the goal.

#include "buildsettings.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "prompts.h"
#include "qtprompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "benchutil.h"
#include "figure.h"

namespace {

using BenchUtil::loadAverage;
using BenchUtil::median;
using BenchUtil::pauseMs;
using BenchUtil::waitUntil;

constexpr double kGoal = 1.3;

// Every box is answered at once; what they said is kept.
class AutoPrompts final : public Prompts {
public:
    QStringList said;
    bool confirm(QWidget*, const QString&, const QString& text) override { return note(text), false; }
    SaveAnswer askSave(QWidget*, const QString&, const QString& text) override {
        return note(text), SaveAnswer::Cancel;
    }
    bool warnYesNo(QWidget*, const QString&, const QString& text) override { return note(text), false; }
    void notice(QWidget*, const QString&, const QString& text) override { note(text); }
    void warningOk(QWidget*, const QString&, const QString& text) override { note(text); }
    void informationOk(QWidget*, const QString&, const QString& text) override { note(text); }
    void about(QWidget*, const QString&, const QString& text) override { note(text); }
    void choose(const Chooser& chooser, const std::function<void(const QString&)>&) override {
        note(chooser.text);
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    // The program's own progress dialog: it handles events as the upgrade goes, which is part of what is
    // timed.
    std::optional<QString> password(QWidget*, const PasswordQuestion&) override { return std::nullopt; }
    std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget* parent,
                                                    std::function<void()> canceled) override {
        return m_real.upgradeProgress(parent, std::move(canceled));
    }
    void pause(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }
    QDateTime now() override { return QDateTime::currentDateTime(); }

private:
    void note(const QString& text) { said << text; }

    QtPrompts m_real;
};

// The virtual board on port 8266 of a free loopback address (127.0.0.1 unless a board of some other
// run holds it), with a fresh folder that it fills with the project's firmware.
class Board {
public:
    ~Board() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    bool start(const QString& pace) {
        for (const char* candidate : {"127.0.0.1", "127.0.0.82", "127.0.0.83", "127.0.0.84"}) {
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
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { log += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral("node"),
                        {QStringLiteral(REPO_ROOT "/virtualboard/src/main.mjs"), "--host", host, "--port",
                         "8266", "--udp-port", "0", "--fs", m_dir.path(), "--pace", pace});
        if (!waitUntil([this] { return log.contains("READY") || m_process.state() == QProcess::NotRunning; },
                       20000) ||
            !log.contains("READY")) {
            std::fprintf(stderr, "the virtual board did not start: %s\n",
                         m_process.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    QString url() const { return QStringLiteral("ws://%1:8266/").arg(host); }

    QString host;
    QByteArray log;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// The floor (or the page's protocol, mode "check") from the virtual board's own client.
QList<double> clientRuns(const Board& board, const QString& runDir, int runs, const QString& mode,
                         const QStringList& names) {
    QProcess node;
    node.start(QStringLiteral("node"), QStringList{QStringLiteral(BENCH_SOURCE_DIR "/puts.mjs"), board.url(),
                                                   BuildSettings::webreplPassword(), runDir + "/firmware",
                                                   QString::number(runs), "300", mode} +
                                           names);
    if (!node.waitForFinished(600000) || node.exitCode() != 0) {
        std::fprintf(stderr, "puts.mjs failed: %s\n", node.readAllStandardError().constData());
        return {};
    }
    QList<double> out;
    const QString line = QString::fromUtf8(node.readAllStandardOutput()).trimmed();
    for (const QString& t : line.section(QLatin1Char(' '), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << t.toDouble();
    return out;
}

struct UpgradeRuns {
    QList<double> wall; // the upgrade as the user waits for it: from the click to the box
    QList<double> host; // of that, the host's own share: before the first file, between report and next file,
                        // after the last
    QList<double> perFile; // the last run: each file from its call to the page's report
};

UpgradeRuns upgradeRuns(Board& board, int runs) {
    UpgradeRuns result;
    AutoPrompts prompts;
    micropythongui w(&prompts);
    w.show(); // a hidden page's timers are throttled to one a second: the user sees the window
    if (!waitUntil([&] { return w.loadf; }, 30000)) {
        std::fprintf(stderr, "the REPL page did not load\n");
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    QList<double> calls;
    QList<double> reports;
    QObject::connect(w.lowerChannel(), &PageChannel::scriptIssued, [&](const QString& s) {
        if (s.startsWith(QLatin1String("upatecode")))
            calls << double(clock.nsecsElapsed()) / 1e6;
    });
    // A report is timed before the window handles it (and hands over the next file).
    QObject::disconnect(w.myObj, &MySharedObject::sendmsg, &w, &micropythongui::get_jsmsg);
    QObject::connect(w.myObj, &MySharedObject::sendmsg, [&](const QVariant& m) {
        if (m.toString() == QStringLiteral("下载成功"))
            reports << double(clock.nsecsElapsed()) / 1e6;
    });
    QObject::connect(w.myObj, &MySharedObject::sendmsg, &w, &micropythongui::get_jsmsg);
    const int logins = int(board.log.count("webrepl login"));
    w.connectwifi_emil(1, board.host);
    if (!waitUntil([&] { return w.wificonnetct && board.log.count("webrepl login") > logins; }, 20000)) {
        std::fprintf(stderr, "the window did not connect to the board\n");
        return result;
    }
    const int files = BuildSettings::upgradeFiles().size();
    for (int r = 0; r < runs; ++r) {
        pauseMs(300);
        calls.clear();
        reports.clear();
        prompts.said.clear();
        const double start = double(clock.nsecsElapsed()) / 1e6;
        w.updateesp8266();
        const double end = double(clock.nsecsElapsed()) / 1e6;
        if (prompts.said != QStringList{QStringLiteral("升级成功")} || calls.size() != files ||
            reports.size() != files) {
            std::fprintf(stderr, "run %d did not succeed: %s\n", r + 1, qPrintable(prompts.said.join(" / ")));
            return UpgradeRuns();
        }
        double host = (calls.first() - start) + (end - reports.last());
        for (int i = 1; i < files; ++i)
            host += calls.at(i) - reports.at(i - 1);
        result.wall << end - start;
        result.host << host;
        result.perFile.clear();
        for (int i = 0; i < files; ++i)
            result.perFile << reports.at(i) - calls.at(i);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    BenchUtil::prepareEngine(argc, argv);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("Firmware upgrade against the floor of bare puts.");
    parser.addHelpOption();
    parser.addOption({"runs", "Measured runs of each (default 5).", "N", "5"});
    parser.addOption(
        {"pace", "The virtual board's --pace: esp8266, none or both (default both).", "PACE", "both"});
    parser.addOption({"detail", "Also print each file's time in the last run."});
    parser.addOption(
        {"run-dir", "The run folder with the pages and the firmware.", "DIR", BENCH_DEFAULT_RUN_DIR});
    parser.process(app);
    const int runs = std::max(1, parser.value("runs").toInt());
    const QString runDir = QDir(parser.value("run-dir")).absolutePath();
    const QStringList paces = parser.value("pace") == QLatin1String("both")
                                  ? QStringList{"none", "esp8266"}
                                  : QStringList{parser.value("pace")};
    // The window finds its pages and its firmware in the run folder, named as its data folder (the
    // benchmark program does not lie in it).
    if (!QDir(runDir).exists()) {
        std::fprintf(stderr, "no run folder at %s\n", qPrintable(runDir));
        return 2;
    }
    qputenv("XIAOCHE_DATA_DIR", QFile::encodeName(runDir));
    const QStringList names = BuildSettings::upgradeFiles();
    qint64 bytes = 0;
    for (const QString& name : names)
        bytes += QFile(runDir + "/firmware/" + name).size();

    std::printf("Firmware upgrade of %d files (%lld bytes) on the virtual board, loopback, %d runs, median ms"
                " (load %s)\n",
                int(names.size()), bytes, runs, qPrintable(loadAverage()));
    std::printf("%-8s %12s %15s %12s %10s %11s   %s\n", "pace", "floor: puts", "page protocol", "upgrade",
                "/ floor", "host share", "goal");
    bool allMet = true;
    for (const QString& pace : paces) {
        Board board;
        if (!board.start(pace))
            return 1;
        // The client's session first: the board takes one at a time.
        const QList<double> floor = clientRuns(board, runDir, runs, "put", names);
        const QList<double> protocol = clientRuns(board, runDir, runs, "check", names);
        const UpgradeRuns upgrade = upgradeRuns(board, runs);
        if (floor.isEmpty() || protocol.isEmpty() || upgrade.wall.isEmpty())
            return 1;
        const double ratio = median(upgrade.wall) / median(floor);
        const bool met = ratio <= kGoal;
        allMet = allMet && met;
        std::printf("%-8s %12.1f %15.1f %12.1f %9.2fx %11.1f   <= %.1fx: %s (fastest upgrade %.1f)\n",
                    qPrintable(pace), median(floor), median(protocol), median(upgrade.wall), ratio,
                    median(upgrade.host), kGoal, met ? "met" : "NOT met",
                    *std::min_element(upgrade.wall.begin(), upgrade.wall.end()));
        BenchFigure::report("firmware upgrade, 8 files (--pace " + pace.toStdString() + ")",
                            BenchFigure::format("%.1f ms", median(upgrade.wall)),
                            BenchFigure::format("floor %.1f ms", median(floor)),
                            BenchFigure::format("<= %.1fx", kGoal), BenchFigure::format("%.2fx", ratio),
                            BenchFigure::verdict(met));
        if (parser.isSet("detail")) {
            std::printf("%-8s per file, last run (call to report):", "");
            for (double ms : upgrade.perFile)
                std::printf(" %.0f", ms);
            std::printf("\n");
        }
    }
    return allMet ? 0 : 3;
}
