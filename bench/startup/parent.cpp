/*
 * Runs the benchmark parent: parseOptions reads and checks the command line, and runParent writes
 * the two bare pages into a temporary folder, builds the children's environment, then alternates
 * program and bare children through runOnce. runOnce starts this same executable in child mode and
 * polls its standard output for the report line, sampling the memory of the child's whole process
 * tree through ProcessTree as it goes. It then tells the child to exit and waits until every
 * descendant has gone. Each measured RunResult is added to the Summary of its kind, and the
 * medians of those summaries are printed against the goals and passed to BenchFigure::report.
 */
#include "parent.h"

#include "child.h"
#include "clock.h"
#include "figure.h"
#include "proctree.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <signal.h>

namespace {

// Goals of the start-up work item.
constexpr double kTimeRatioGoal = 1.3;
// Limit on the median peak tree RSS of the program minus that of the bare program, in MiB.
constexpr double kMemoryDifferenceGoalMiB = 60.0;
// Limit on the median of the program's "mapped" milestone; it is checked only with --xvfb, because
// only then does a child report that milestone.
constexpr double kMapGoalMs = 300.0;

// Bytes per MiB, used to turn the RSS and PSS byte counts into the MiB that are printed and
// compared with the goals.
constexpr double kMiB = 1024.0 * 1024.0;

// The order milestones are printed in; a child reports those it reached.
const char* const kMilestones[] = {"main",         "app",          "window",       "shown",        "mapped",
                                   "upper_loaded", "upper_bridge", "lower_loaded", "lower_bridge", "ready"};

// The parsed command line; parseOptions passes these initial values to the parser as defaults, so
// they are also what --help shows.
struct Options {
    // parseOptions rejects fewer than 5.
    int runs = 5;
    int warmups = 1;
    QString runDir;
    bool xvfb = false;
    // Used both as the longest wait for child output and as the sleep between memory samples after
    // the report.
    int sampleMs = 5;
    // With 0, the settle loop in runOnce does not run and only the single final sample is taken.
    int settleMs = 0;
    // Counted from t0, the instant just before the child was started, not from when the child is
    // first seen running.
    int timeoutS = 120;
};

// Outcome of one child start; ok is set only if error is still empty once the tree is gone.
struct RunResult {
    bool ok = false;
    QString error;
    QMap<QString, double> ms; // milestone -> ms since the parent started the process
    // Largest summed RSS of the tree over all samples of the run.
    qint64 peakRss = 0;
    // Read once, after the settle period, while the child is still waiting on standard input.
    qint64 pssAtReady = 0;
    // Read at the moment the report line is parsed.
    double cpuAtReady = 0; // seconds
};

// A tiny page that only brings up its channel, as the bare program's two views show.
const char kBarePage[] = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
new QWebChannel(qt.webChannelTransport, function (channel) { window.bridge = channel.objects.bridge; });
</script>
</head>
<body></body>
</html>
)HTML";

// Takes the vector by value, so sorting leaves the caller's data untouched, and returns -1 when it
// is empty, which callers treat as "never reached". Example: {3,1,2,4} sorts to {1,2,3,4}; n=4 is
// even, so the result is (2+3)/2 = 2.5. For {5,1,3}, n=3 and the result is values[1] = 3.
double median(QVector<double> values) {
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Other work on the machine stretches every start-up; the figures are only comparable at a
// similar load.
QString loadAverage() {
    // /proc/loadavg starts with the 1, 5 and 15 minute averages separated by spaces; section keeps
    // fields 0 to 2, so "0.52 0.48 0.40 1/300 1234" gives "0.52 0.48 0.40".
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

// Returns the last lines of the file, or an empty string if it cannot be opened. A trailing
// newline leaves an empty last element that counts toward the limit; a 3-line file with lines=20
// gives max(0, 3-20) = 0, which keeps everything.
QString tail(const QString& path, int lines) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList all = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));
    return all.mid(std::max(0, all.size() - lines)).join(QLatin1Char('\n'));
}

// Refreshes first, so that descendants started since the last sample are killed too; the results
// of kill are not checked.
void killTree(ProcessTree& tree) {
    tree.refresh();
    for (const pid_t pid : tree.members())
        ::kill(pid, SIGKILL);
}

// Waits until every process of the tree has gone, so one run's leftovers never weigh on the next.
void awaitTreeGone(ProcessTree& tree) {
    // The tree gets 15 seconds to empty on its own before what remains is killed.
    const std::int64_t deadline = monotonicNs() + std::int64_t(15) * 1000000000;
    // Members are tracked by pid, so orphans that get a new parent after their own parent exits
    // still count; the loop ends only when none of them is listed in /proc any more.
    for (tree.refresh(); !tree.members().isEmpty(); tree.refresh()) {
        if (monotonicNs() > deadline) {
            std::fprintf(stderr, "note: %d leftover process(es) of a run did not end; killing them\n",
                         tree.members().size());
            killTree(tree);
            QThread::msleep(200);
            tree.refresh();
            return;
        }
        QThread::msleep(10);
    }
}

// One measured start of a child of the given kind. The result holds either the parsed milestones
// and memory figures or an error with the tail of the child's error output.
RunResult runOnce(ChildOptions::Kind kind, const Options& o, const QProcessEnvironment& env,
                  const QString& pageDir, const QString& logPath) {
    RunResult r;
    QProcess p;
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setWorkingDirectory(o.runDir);
    p.setProcessEnvironment(env);
    // Standard error goes to a per-run log file, so a failure can quote its last lines.
    p.setStandardErrorFile(logPath);

    QStringList args{QString::fromLatin1(kChildSwitch), kind == ChildOptions::Kind::Program
                                                            ? QStringLiteral("program")
                                                            : QStringLiteral("bare")};
    if (o.xvfb)
        args << QStringLiteral("--map");
    if (kind == ChildOptions::Kind::Bare)
        args << QStringLiteral("--page-dir") << pageDir;
    // t0 is taken just before start and passed on the command line, so the child stamps its
    // milestones against the same instant that the timeout deadline is counted from.
    const std::int64_t t0 = monotonicNs();
    p.setArguments(args << QStringLiteral("--t0") << QString::number(t0));
    p.start();
    if (!p.waitForStarted(10000)) {
        r.error = QStringLiteral("could not start: %1").arg(p.errorString());
        return r;
    }
    // The tree is rooted at the child's pid; helper processes it spawns are picked up by later
    // refreshes.
    ProcessTree tree(pid_t(p.processId()));
    const std::int64_t deadline = t0 + std::int64_t(o.timeoutS) * 1000000000;

    // Every sample refreshes the tree first, so new descendants are included in the RSS sum.
    auto sample = [&] {
        tree.refresh();
        r.peakRss = std::max(r.peakRss, tree.rssBytes());
    };

    bool reported = false;
    // Loops until either a report line or an error has been seen.
    while (!reported && r.error.isEmpty()) {
        sample();
        // The state is read before the lines are drained, so a child that printed its report and
        // then exited still has that report parsed in this pass before "exited before it was
        // ready" is decided.
        const bool running = p.state() != QProcess::NotRunning;
        // The wait is capped at sampleMs, so memory samples keep coming while the child is silent.
        if (running)
            p.waitForReadyRead(o.sampleMs);
        while (p.canReadLine()) {
            const QString line = QString::fromLocal8Bit(p.readLine()).trimmed();
            if (line.startsWith(QLatin1String(kReportPrefix))) {
                // Example: "BENCH-REPORT main=12.5 ready=850.0" gives ms{main: 12.5, ready:
                // 850.0}. Fields with no '=' or with '=' first fail eq > 0 and are skipped.
                for (const QString& field : line.mid(int(qstrlen(kReportPrefix))).split(QLatin1Char(' '))) {
                    const int eq = field.indexOf(QLatin1Char('='));
                    if (eq > 0)
                        r.ms.insert(field.left(eq), field.mid(eq + 1).toDouble());
                }
                reported = true;
                // Refreshed before reading CPU time, so processes started since the last sample
                // are counted.
                tree.refresh();
                r.cpuAtReady = tree.cpuSeconds();
            } else if (line.startsWith(QLatin1String(kFailurePrefix))) {
                // A failure line sets error, which ends the outer loop.
                r.error = line.mid(int(qstrlen(kFailurePrefix)));
            }
        }
        // Exit and timeout are judged only after every buffered line has been read, so a report
        // that is already in the buffer wins.
        if (!reported && r.error.isEmpty()) {
            if (!running)
                r.error = QStringLiteral("exited before it was ready (exit code %1)").arg(p.exitCode());
            else if (monotonicNs() > deadline)
                r.error = QStringLiteral("not ready after %1 s").arg(o.timeoutS);
        }
    }

    if (reported) {
        // Keeps sampling memory for settleMs after the report.
        const std::int64_t settleEnd = monotonicNs() + std::int64_t(o.settleMs) * 1000000;
        while (monotonicNs() < settleEnd) {
            sample();
            QThread::msleep(ulong(o.sampleMs));
        }
        sample();
        // PSS is taken once, right after the final RSS sample.
        r.pssAtReady = tree.pssBytes();
        // The newline on standard input releases the waiting child; closing the channel also gives
        // it end of input.
        p.write("\n");
        p.closeWriteChannel();
        if (!p.waitForFinished(10000))
            r.error = QStringLiteral("did not exit when told to");
    }
    // Reached on any error, including a child that ignores the request to exit. The tree is
    // killed, and up to 20 lines of its error log are appended to the message.
    if (!r.error.isEmpty()) {
        killTree(tree);
        p.waitForFinished(5000);
        const QString log = tail(logPath, 20);
        if (!log.trimmed().isEmpty())
            r.error += QStringLiteral("\n--- last lines of its error output ---\n%1").arg(log);
    }
    // Runs on success and on failure alike, so no process of this run overlaps the next one.
    awaitTreeGone(tree);
    r.ok = r.error.isEmpty();
    return r;
}

QString kindName(ChildOptions::Kind kind) {
    return kind == ChildOptions::Kind::Program ? QStringLiteral("program") : QStringLiteral("bare");
}

// The label is left-aligned in 16 columns (negative field width). "mapped" appears only if the
// child reported it.
void printRun(const QString& label, const RunResult& r) {
    QString line = QStringLiteral("  %1  ready %2 ms")
                       .arg(label, -16)
                       .arg(r.ms.value(QStringLiteral("ready")), 7, 'f', 1);
    if (r.ms.contains(QStringLiteral("mapped")))
        line += QStringLiteral(", mapped %1 ms").arg(r.ms.value(QStringLiteral("mapped")), 6, 'f', 1);
    line += QStringLiteral(", CPU %1 s").arg(r.cpuAtReady, 0, 'f', 2);
    line += QStringLiteral(", peak tree RSS %1 MiB, PSS at ready %2 MiB")
                .arg(double(r.peakRss) / kMiB, 0, 'f', 1)
                .arg(double(r.pssAtReady) / kMiB, 0, 'f', 1);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Per-kind values of the measured runs only, with memory in MiB and CPU in seconds. Milestones are
// keyed by name, so one that a run did not reach simply has fewer values.
struct Summary {
    QVector<double> ready, rss, pss, cpu;
    QMap<QString, QVector<double>> milestones;

    void add(const RunResult& r) {
        // QMap::value gives 0 if a report had no "ready" field.
        ready << r.ms.value(QStringLiteral("ready"));
        rss << double(r.peakRss) / kMiB;
        pss << double(r.pssAtReady) / kMiB;
        cpu << r.cpuAtReady;
        for (auto it = r.ms.cbegin(); it != r.ms.cend(); ++it)
            milestones[it.key()] << it.value();
    }
};

// Returns false after printing the reason to standard error. parser.process handles --help and
// unknown options itself, as QCommandLineParser does.
bool parseOptions(const QCoreApplication& app, Options& o) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Starts the program and a bare program with two empty web views, each several times, and prints the "
        "medians of the time from process start until both pages have loaded and their bridges are "
        "connected, "
        "and of the peak memory of the whole process tree."));
    parser.addHelpOption();
    const QCommandLineOption runs(QStringLiteral("runs"),
                                  QStringLiteral("Measured runs of each (at least 5)."), QStringLiteral("n"),
                                  QString::number(o.runs));
    const QCommandLineOption warmups(QStringLiteral("warmups"),
                                     QStringLiteral("Unmeasured runs of each first, to warm the caches."),
                                     QStringLiteral("n"), QString::number(o.warmups));
    const QCommandLineOption runDir(
        QStringLiteral("run-dir"),
        QStringLiteral("The run folder holding the pages (the child's data folder)."), QStringLiteral("dir"),
        QStringLiteral(BENCH_DEFAULT_RUN_DIR));
    const QCommandLineOption xvfb(
        QStringLiteral("xvfb"),
        QStringLiteral("Use the X display of DISPLAY (run under xvfb-run -a) instead of "
                       "offscreen, and also time the mapping of the main window."));
    const QCommandLineOption sampleMs(QStringLiteral("sample-ms"),
                                      QStringLiteral("Interval of the memory samples."), QStringLiteral("ms"),
                                      QString::number(o.sampleMs));
    const QCommandLineOption settleMs(
        QStringLiteral("settle-ms"),
        QStringLiteral("Keep sampling memory this long after ready before the child exits."),
        QStringLiteral("ms"), QString::number(o.settleMs));
    const QCommandLineOption timeoutS(QStringLiteral("timeout"),
                                      QStringLiteral("Seconds a child may take to be ready."),
                                      QStringLiteral("s"), QString::number(o.timeoutS));
    parser.addOptions({runs, warmups, runDir, xvfb, sampleMs, settleMs, timeoutS});
    parser.process(app);

    // Each toInt result is checked, so a non-number in any option is rejected rather than read as
    // 0.
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false, ok5 = false;
    o.runs = parser.value(runs).toInt(&ok1);
    o.warmups = parser.value(warmups).toInt(&ok2);
    o.sampleMs = parser.value(sampleMs).toInt(&ok3);
    o.settleMs = parser.value(settleMs).toInt(&ok4);
    o.timeoutS = parser.value(timeoutS).toInt(&ok5);
    // A relative run folder is made absolute against the current directory, because the children
    // get it as their working directory and in their environment.
    o.runDir = QDir(parser.value(runDir)).absolutePath();
    o.xvfb = parser.isSet(xvfb);
    if (!ok1 || !ok2 || !ok3 || !ok4 || !ok5 || o.warmups < 0 || o.sampleMs < 1 || o.settleMs < 0 ||
        o.timeoutS < 1) {
        std::fprintf(stderr, "bad option value\n");
        return false;
    }
    if (o.runs < 5) {
        std::fprintf(stderr, "--runs: at least 5, so the medians mean something\n");
        return false;
    }
    // Both pages must already exist in the run folder before any child is started.
    for (const char* page : {"blockly_index/blockly2python.html", "webrepl/webrepl.html"}) {
        if (!QFileInfo::exists(QDir(o.runDir).filePath(QString::fromLatin1(page)))) {
            std::fprintf(stderr, "%s has no %s: build the project (or give --run-dir)\n",
                         qPrintable(o.runDir), page);
            return false;
        }
    }
    // --xvfb requires DISPLAY, because the children are given the xcb platform.
    if (o.xvfb && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "--xvfb needs an X display: run the benchmark under xvfb-run -a\n");
        return false;
    }
    return true;
}

} // namespace

// Returns 2 for bad options or setup failures, 1 when any run fails, and 0 after printing the
// results.
int runParent(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parseOptions(app, o))
        return 2;

    // The temporary folder holds the bare pages, the per-run logs and possibly the runtime folder;
    // it is removed when work is destroyed at return.
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(work.errorString()));
        return 2;
    }
    for (const char* name : {kBareUpperPage, kBareLowerPage}) {
        QFile page(work.filePath(QString::fromLatin1(name)));
        // The write must return the page length without the array's terminating NUL, hence sizeof
        // minus 1.
        if (!page.open(QIODevice::WriteOnly) || page.write(kBarePage) != qint64(sizeof kBarePage - 1)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(page.fileName()));
            return 2;
        }
    }

    // The children get the headless settings the tests use; the program itself never sets them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child is this benchmark program, not the one in the run folder: it names its data folder.
    env.insert(QStringLiteral("XIAOCHE_DATA_DIR"), o.runDir);
    // The children run with the web engine sandbox and GPU disabled.
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    // With --xvfb the children use the real X display so that mapping can be timed; otherwise they
    // render offscreen with the software Quick backend.
    if (o.xvfb) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    // When XDG_RUNTIME_DIR is unset, a private folder with owner-only permissions inside the
    // temporary folder is supplied instead.
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        const QString runtime = work.filePath(QStringLiteral("xdg-runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }

    std::printf("Start-up benchmark: %d run(s) of each after %d warm-up run(s), %s, run folder %s\n", o.runs,
                o.warmups,
                o.xvfb ? qPrintable(QStringLiteral("X display %1").arg(qEnvironmentVariable("DISPLAY")))
                       : "offscreen",
                qPrintable(o.runDir));
    std::printf("Load average at start: %s on %d core(s).\n", qPrintable(loadAverage()),
                QThread::idealThreadCount());
    std::printf(
        "Times are from just before the process was started; memory is summed over the child and all its "
        "descendants, sampled every %d ms.\n",
        o.sampleMs);
    std::fflush(stdout);

    // Index k selects both the kind and summaries[k]: 0 is the program, 1 is the bare program.
    const ChildOptions::Kind kinds[] = {ChildOptions::Kind::Program, ChildOptions::Kind::Bare};
    Summary summaries[2];
    // Counts every child, so each run, warm-ups included, gets its own log file.
    int logNumber = 0;
    // Program and bare runs alternate, so a slow spell of the machine weighs on both alike.
    for (int i = 0; i < o.warmups + o.runs; ++i) {
        // The first o.warmups iterations are warm-ups; they are printed but never added to a
        // summary.
        const bool warmup = i < o.warmups;
        for (int k = 0; k < 2; ++k) {
            const QString log = work.filePath(QStringLiteral("child-%1.log").arg(++logNumber));
            const RunResult r = runOnce(kinds[k], o, env, work.path(), log);
            const QString label =
                warmup ? QStringLiteral("%1 warm-up").arg(kindName(kinds[k]))
                       : QStringLiteral("%1 #%2").arg(kindName(kinds[k])).arg(i - o.warmups + 1);
            // The first failed run, warm-up or measured, ends the whole benchmark with exit code
            // 1.
            if (!r.ok) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(label), qPrintable(r.error));
                return 1;
            }
            printRun(label, r);
            if (!warmup)
                summaries[k].add(r);
        }
    }

    const Summary& prog = summaries[0];
    const Summary& bare = summaries[1];
    const double progReady = median(prog.ready), bareReady = median(bare.ready);
    const double progRss = median(prog.rss), bareRss = median(bare.rss);
    const double progPss = median(prog.pss), barePss = median(bare.pss);
    // Example: a program median of 1300 ms against a bare median of 1000 ms gives 1.30, which
    // meets the goal of <= 1.3.
    const double ratio = progReady / bareReady;
    // Example: a peak RSS of 250 MiB against 200 MiB gives +50 MiB, within the 60 MiB goal.
    const double extra = progRss - bareRss;

    std::printf("\nMedians of %d runs                ready      peak tree RSS   tree PSS at ready\n", o.runs);
    std::printf("  program                      %7.3f s     %7.1f MiB     %7.1f MiB\n", progReady / 1000,
                progRss, progPss);
    std::printf("  bare (two empty web views)   %7.3f s     %7.1f MiB     %7.1f MiB\n", bareReady / 1000,
                bareRss, barePss);
    std::printf("  program / bare time          %7.2fx      goal <= %.1fx: %s\n", ratio, kTimeRatioGoal,
                verdict(ratio <= kTimeRatioGoal));
    std::printf("  program - bare memory       %+7.1f MiB   goal <= %.0f MiB: %s   (PSS: %+.1f MiB)\n", extra,
                kMemoryDifferenceGoalMiB, verdict(extra <= kMemoryDifferenceGoalMiB), progPss - barePss);
    const double progCpu = median(prog.cpu), bareCpu = median(bare.cpu);
    std::printf(
        "  processor time until ready    program %.2f s, bare %.2f s: %.2fx (user and system time of the "
        "whole tree; moves little with other work on the machine)\n",
        progCpu, bareCpu, progCpu / bareCpu);
    // median returns -1 when no program run reported "mapped", which selects the "no MapNotify"
    // line.
    if (o.xvfb) {
        const double progMap = median(prog.milestones.value(QStringLiteral("mapped")));
        const double bareMap = median(bare.milestones.value(QStringLiteral("mapped")));
        if (progMap < 0) {
            std::printf("  main window mapped: no MapNotify seen\n");
        } else {
            std::printf(
                "  main window mapped (X MapNotify)  program %.3f s   goal < %.1f s: %s   (bare %.3f s)\n",
                progMap / 1000, kMapGoalMs / 1000, verdict(progMap < kMapGoalMs), bareMap / 1000);
        }
    }

    // The prefix names the display mode, so figures from offscreen and Xvfb runs stay apart.
    const std::string where = o.xvfb ? "start-up (Xvfb): " : "start-up (offscreen): ";
    // Passes, in order, the name, the program figure, the bare figure, the goal, the ratio and the
    // verdict.
    BenchFigure::report(where + "both pages ready", BenchFigure::format("%.3f s", progReady / 1000),
                        BenchFigure::format("bare %.3f s", bareReady / 1000),
                        BenchFigure::format("<= %.1fx", kTimeRatioGoal), BenchFigure::format("%.2fx", ratio),
                        BenchFigure::verdict(ratio <= kTimeRatioGoal));
    BenchFigure::report(where + "peak memory, whole tree", BenchFigure::format("%+.1f MiB", extra),
                        BenchFigure::format("bare %.0f MiB", bareRss),
                        BenchFigure::format("<= +%.0f MiB", kMemoryDifferenceGoalMiB),
                        BenchFigure::format("%.2fx", progRss / bareRss),
                        BenchFigure::verdict(extra <= kMemoryDifferenceGoalMiB));
    // Processor time has no goal, so "-" is passed for both the goal and the verdict.
    BenchFigure::report(where + "processor time until ready", BenchFigure::format("%.2f s", progCpu),
                        BenchFigure::format("bare %.2f s", bareCpu), "-",
                        BenchFigure::format("%.2fx", progCpu / bareCpu), "-");
    if (o.xvfb) {
        const double progMap = median(prog.milestones.value(QStringLiteral("mapped")));
        const double bareMap = median(bare.milestones.value(QStringLiteral("mapped")));
        if (progMap >= 0)
            BenchFigure::report(where + "main window mapped", BenchFigure::format("%.3f s", progMap / 1000),
                                BenchFigure::format("bare %.3f s", bareMap / 1000),
                                BenchFigure::format("< %.1f s", kMapGoalMs / 1000),
                                BenchFigure::format("%.2fx", progMap / bareMap),
                                BenchFigure::verdict(progMap < kMapGoalMs));
    }

    // A column is printed only for milestones that at least one run of either kind reached, in
    // kMilestones order.
    std::printf("\nWhere the time goes: median ms since process start at each milestone\n  %-9s", "");
    for (const char* m : kMilestones)
        if (prog.milestones.contains(QLatin1String(m)) || bare.milestones.contains(QLatin1String(m)))
            std::printf(" %13s", m);
    std::printf("\n");
    for (int k = 0; k < 2; ++k) {
        std::printf("  %-9s", qPrintable(kindName(kinds[k])));
        for (const char* m : kMilestones) {
            if (!prog.milestones.contains(QLatin1String(m)) && !bare.milestones.contains(QLatin1String(m)))
                continue;
            // "-" marks a milestone that only the other kind reached.
            const double v = median(summaries[k].milestones.value(QLatin1String(m)));
            if (v < 0)
                std::printf(" %13s", "-");
            else
                std::printf(" %13.1f", v);
        }
        std::printf("\n");
    }
    std::printf("  (main: main() entered; app: QApplication and style; window: main window built; shown: "
                "show returned; *_loaded: loadFinished; *_bridge: channel up)\n");
    std::printf("Load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
