// Class upgrade benchmark: the window 全班小车 upgrades the firmware of many virtual boards (30 by
// default) at ESP8266 pace, each on port 8266 of a loopback address of its own, and of one board
// alone in the same run; the goal is the many within 3x of the one. Meanwhile the resident memory
// of the program's process tree (the program and its web engine processes, not the boards) is
// sampled: its peak during the many may exceed its idle level by at most 150 MiB. The processor
// time of the program and of the boards during the many is printed too: the boards share this
// computer's processors, and where they need more than the time allows, they bound the ratio.

#include "buildsettings.h"
#include "classwindow.h"
#include "datafolders.h"
#include "micropythongui.h"
#include "prompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "benchutil.h"
#include "figure.h"

namespace {

using BenchUtil::loadAverage;
using BenchUtil::waitUntil;

constexpr double kTimeGoal = 3.0;
constexpr double kMemoryGoalMiB = 150;

// Every question is answered Yes; nothing else is asked in a run that goes well.
class YesPrompts final : public Prompts {
public:
    QStringList said;
    bool confirm(QWidget*, const QString&, const QString& text) override { return note(text), true; }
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
    std::optional<QString> password(QWidget*, const PasswordQuestion&) override { return std::nullopt; }
    std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget*, std::function<void()>) override { return {}; }
    void pause(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }
    QDateTime now() override { return QDateTime::currentDateTime(); }

private:
    void note(const QString& text) { said << text; }
};

QString address(int i) {
    return QStringLiteral("127.0.0.%1").arg(100 + i);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TreeUse {
    qint64 programKiB = 0;     // resident memory of the program and its web engine processes
    double programSeconds = 0; // their processor time
    double boardsSeconds = 0;  // the virtual boards' (node) processor time
};

// This process and every process under it, the boards (node) apart from the rest.
TreeUse treeUse() {
    QHash<int, int> parent;
    QHash<int, QString> name;
    QHash<int, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        name[pid] = QString::fromLatin1(stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1));
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        parent[pid] = fields.value(1).toInt();
        cpu[pid] = (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / tick;
    }
    TreeUse use;
    const int self = int(getpid());
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        int p = it.key();
        while (p > 1 && p != self)
            p = parent.value(p, 0);
        if (p != self)
            continue;
        if (name.value(it.key()) == QLatin1String("node")) {
            use.boardsSeconds += cpu.value(it.key());
            continue;
        }
        use.programSeconds += cpu.value(it.key());
        for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/status").arg(it.key())).split('\n'))
            if (line.startsWith("VmRSS:"))
                use.programKiB += line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return use;
}

} // namespace

int main(int argc, char* argv[]) {
    BenchUtil::prepareEngine(argc, argv);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The class window's upgrade of many boards against one."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("boards"), QStringLiteral("How many boards (default 30)."),
                      QStringLiteral("N"), QStringLiteral("30")});
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("Ignored: one run of each."), QStringLiteral("N")});
    parser.addOption({QStringLiteral("run-dir"),
                      QStringLiteral("The run folder with the pages and the firmware."),
                      QStringLiteral("DIR"), QStringLiteral(BENCH_DEFAULT_RUN_DIR)});
    parser.process(app);
    const int many = std::clamp(parser.value(QStringLiteral("boards")).toInt(), 2, 150);
    // The window finds its pages and its firmware in the run folder, named as its data folder (the
    // benchmark program does not lie in it).
    const QString runDir = QDir(parser.value(QStringLiteral("run-dir"))).absolutePath();
    if (!QFile::exists(runDir + QStringLiteral("/class/class.html"))) {
        std::fprintf(stderr, "no run folder with the class page at %s\n", qPrintable(runDir));
        return 2;
    }
    qputenv(DataFolders::overrideVariable(), QFile::encodeName(runDir));

    // An older firmware on every board, so that every file is rewritten.
    QTemporaryDir dir;
    const QString current = DataFolders::locate(QStringLiteral("firmware"));
    const QString old = dir.filePath(QStringLiteral("old"));
    QDir().mkpath(old);
    for (const QString& name : QDir(current).entryList(QDir::Files)) {
        QFile out(old + QLatin1Char('/') + name);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(readFile(current + QLatin1Char('/') + name) + "\n# old\n") < 0)
            return 2;
    }
    // Board 0 is the one alone; boards 1..many the class. All answer on one UDP port.
    const quint16 udp = 40000 + quint16(getpid() % 20000);
    std::vector<std::unique_ptr<QProcess>> boards;
    for (int i = 0; i <= many; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral("node"),
                 {QStringLiteral(REPO_ROOT "/virtualboard/src/main.mjs"), "--exit-with-stdin", "--host",
                  address(i), "--port", "8266", "--udp-port", QString::number(udp), "--fs",
                  dir.filePath(QStringLiteral("b%1").arg(i)), "--firmware", old, "--pace", "esp8266",
                  "--name", QStringLiteral("车%1").arg(i)});
        boards.push_back(std::move(p));
    }
    for (auto& p : boards)
        if (!p->waitForReadyRead(30000) || !p->readLine().startsWith("READY")) {
            std::fprintf(stderr, "a virtual board did not start (port 8266 or %d taken?)\n", udp);
            return 2;
        }

    YesPrompts prompts;
    micropythongui w(&prompts);
    DiscoveryNetwork network;
    network.localAddresses = [many] {
        QStringList out;
        for (int i = 0; i <= many; ++i)
            out << QStringLiteral("192.168.%1.2").arg(i);
        return out;
    };
    network.route = [udp](const QHostAddress& to) {
        return DatagramTarget{QHostAddress(address(to.toString().section(QLatin1Char('.'), 2, 2).toInt())),
                              udp};
    };
    network.replyPort = udp;
    w.setClassDiscovery(network);
    w.show();
    if (!waitUntil([&] { return w.loadf && w.bloadf; }, 60000)) {
        std::fprintf(stderr, "the main window's pages did not load\n");
        return 2;
    }
    w.openclass();
    ClassWindow* cw = w.classwindow;
    QTableWidget* table = cw->table();
    if (!waitUntil([&] { return table->rowCount() == many + 1; }, 60000)) {
        std::fprintf(stderr, "the window found %d of %d boards\n", table->rowCount(), many + 1);
        return 2;
    }
    BenchUtil::pauseMs(3000);
    const qint64 idle = treeUse().programKiB;
    qint64 peak = idle;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, treeUse().programKiB); });

    auto boardOf = [&](int row) {
        return table->item(row, ClassWindow::Address)->text().section(QLatin1Char('.'), 3).toInt() - 100;
    };
    auto upgrade = [&](int from, int to) -> double {
        table->clearSelection();
        table->setSelectionMode(QAbstractItemView::MultiSelection);
        for (int row = 0; row < table->rowCount(); ++row)
            if (boardOf(row) >= from && boardOf(row) <= to)
                table->selectRow(row);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        bool done = false;
        QMetaObject::Connection c = QObject::connect(cw, &ClassWindow::actionFinished, [&] { done = true; });
        QElapsedTimer clock;
        clock.start();
        cw->upgradeSelected();
        const bool finished = waitUntil([&] { return done; }, 1800000);
        QObject::disconnect(c);
        const double seconds = clock.elapsed() / 1000.0;
        int ok = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            ok += boardOf(row) >= from && boardOf(row) <= to &&
                  table->item(row, ClassWindow::Result)->text() == QStringLiteral("成功");
        std::printf("boards %d-%d: %.1f s\n", from, to, clock.elapsed() / 1000.0);
        if (!finished || ok != to - from + 1) {
            std::fprintf(stderr, "upgrade of boards %d-%d: %d succeeded\n", from, to, ok);
            return -1;
        }
        for (int i = from; i <= to; ++i)
            for (const QString& name : BuildSettings::upgradeFiles())
                if (readFile(dir.filePath(QStringLiteral("b%1/").arg(i)) + name) !=
                    readFile(current + "/" + name)) {
                    std::fprintf(stderr, "board %d: %s differs\n", i, qPrintable(name));
                    return -1;
                }
        return seconds;
    };

    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    const double one = upgrade(0, 0);
    if (one < 0)
        return 1;
    std::printf("one board: %.1f s\n", one);
    sampler.start(100);
    const TreeUse before = treeUse();
    const double all = upgrade(1, many);
    const TreeUse after = treeUse();
    sampler.stop();
    if (all < 0)
        return 1;
    // The boards run on this computer's processors too; where they need more of them than the
    // upgrade's time allows, the many are bounded by the boards and not by the program.
    std::printf(
        "during the %d: processor time of the program %.1f s, of the boards %.1f s, on %d processors\n", many,
        after.programSeconds - before.programSeconds, after.boardsSeconds - before.boardsSeconds,
        QThread::idealThreadCount());
    std::printf("%d boards: %.1f s; memory idle %.0f MiB, peak %.0f MiB\n", many, all, idle / 1024.0,
                peak / 1024.0);
    const double ratio = all / one;
    BenchFigure::report(BenchFigure::format("class upgrade, %.0f boards", many),
                        BenchFigure::format("%.1f s", all), BenchFigure::format("one board %.1f s", one),
                        BenchFigure::format("<= %.0fx", kTimeGoal), BenchFigure::format("%.2f", ratio),
                        BenchFigure::verdict(ratio <= kTimeGoal));
    const double over = (peak - idle) / 1024.0;
    BenchFigure::report("class upgrade, memory over idle", BenchFigure::format("%.0f MiB", over),
                        BenchFigure::format("idle %.0f MiB", idle / 1024.0),
                        BenchFigure::format("<= %.0f MiB", kMemoryGoalMiB), "-",
                        BenchFigure::verdict(over <= kMemoryGoalMiB));
    for (auto& p : boards) {
        p->terminate();
        p->waitForFinished(3000);
    }
    return ratio <= kTimeGoal && over <= kMemoryGoalMiB ? 0 : 3;
}
