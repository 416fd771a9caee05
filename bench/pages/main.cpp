// Page benchmarks in the program's own web engine: storing a program on the virtual board with the
// REPL page against the protocol's floor, and the block and editor pages' conversions of a big
// workspace or file. Prints medians and how they compare with the goals.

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
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <cstdio>

namespace {

using BenchUtil::loadAverage;
using BenchUtil::median;
using BenchUtil::pauseMs;
using BenchUtil::waitUntil;

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// A program of exactly `size` bytes: Python lines, some of them Chinese.
QByteArray programOfSize(int size) {
    QByteArray out;
    for (int i = 0; out.size() < size; ++i)
        out += QStringLiteral("print('第 %1 行：小车前进')  # %2\n")
                   .arg(i)
                   .arg(QString(i % 40, QLatin1Char('#')))
                   .toUtf8();
    out.truncate(size);
    // A cut may leave half a character at the end; close on ASCII.
    while (!out.isEmpty() && (uchar(out.back()) & 0x80))
        out.chop(1);
    while (out.size() < size)
        out += '\n';
    return out;
}

struct Options {
    QString runDir;
    int runs = 7;
    QStringList sections;
    QString pace;
    QString floorsDir;

    QUrl page(const QString& relativePath) const {
        return QUrl::fromLocalFile(QDir(runDir).absoluteFilePath(relativePath));
    }
    // The floor pages: the libraries alone (floors/ beside this file, built with the benchmark).
    QUrl floor(const QString& relativePath) const {
        return QUrl::fromLocalFile(QDir(floorsDir).absoluteFilePath(relativePath));
    }
};

// Each of our pages is held against a floor page that does only the library's part of its work:
// Blockly injected with the block page's toolbox, xterm.js opened with the REPL page's options.
constexpr double kFloorRatioGoal = 1.15;
const QString kBlocklyFloor = QStringLiteral("blockly/blockly.html");
const QString kXtermFloor = QStringLiteral("xterm/xterm.html");
const QString kFloorReady = QStringLiteral("typeof floor === 'object'");

void reportAgainstFloor(const std::string& name, double value, double floor) {
    const double ratio = floor > 0 ? value / floor : 0;
    BenchFigure::report(name, BenchFigure::format("%.1f ms", value),
                        BenchFigure::format("floor %.1f ms", floor),
                        BenchFigure::format("<= %.2fx", kFloorRatioGoal), BenchFigure::format("%.2fx", ratio),
                        BenchFigure::verdict(floor > 0 && ratio <= kFloorRatioGoal));
}

// ---- store ----

bool replConnect(PageHost& repl, const QString& url) {
    const int before = int(repl.messages.count(QStringLiteral("设备连接成功")));
    repl.eval(QStringLiteral("qbutton('%1')").arg(url));
    if (!waitUntil([&] { return repl.messages.count(QStringLiteral("设备连接成功")) > before; }))
        return false;
    repl.eval(QStringLiteral("pawsscode(5807)"));
    return waitUntil([&] { return repl.eval(QStringLiteral("window.__replState.atPrompt")).isTrue(); });
}

// One store with getcode(), from the call to the page's report, as the host sees it.
double pageStore(PageHost& repl, const QByteArray& program, bool* ok) {
    const int before = int(repl.messages.size());
    QElapsedTimer t;
    t.start();
    repl.bridge.setstr(QString::fromUtf8(program));
    repl.pages->call(QStringLiteral("getcode()"));
    waitUntil([&] { return repl.messages.size() > before; }, 600000);
    const double ms = msSince(t);
    *ok = repl.messages.size() > before && repl.messages.last() == QStringLiteral("下载成功");
    return ms;
}

// The same put by the virtual board's own minimal client (floor.mjs beside this file).
QList<double> floorPuts(const QString& url, const QByteArray& program, int runs, int quietMs, bool check,
                        QString* error) {
    QTemporaryFile file;
    if (!file.open() || file.write(program) != program.size() || !file.flush()) {
        *error = QStringLiteral("cannot write the program");
        return {};
    }
    QProcess node;
    node.start(QStringLiteral("node"),
               {QStringLiteral(BENCH_SOURCE_DIR "/floor.mjs"), url, QStringLiteral("5807"), file.fileName(),
                QString::number(runs), QString::number(quietMs),
                check ? QStringLiteral("check") : QStringLiteral("put")});
    if (!node.waitForFinished(600000) || node.exitCode() != 0) {
        *error = QString::fromUtf8(node.readAllStandardError());
        return {};
    }
    QList<double> out;
    const QString line = QString::fromUtf8(node.readAllStandardOutput()).trimmed();
    for (const QString& t : line.section(QLatin1Char(' '), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << t.toDouble();
    return out;
}

int runStore(const Options& o) {
    const QList<int> sizes = {4 * 1024, 32 * 1024, 256 * 1024};
    QStringList boardOptions = {QStringLiteral("--pace"), o.pace};
    FreshBoard board;
    if (!board.start(boardOptions)) {
        std::printf("store: the virtual board did not start: %s\n", qPrintable(board.error()));
        return 1;
    }
    // Every store starts on a REPL that has been quiet for a while, as after the stop sequence's
    // pauses; a store right after console output first waits for the console to settle (below).
    const int quietMs = 400;

    QMap<int, QList<double>> page, floor, checked;
    double afterOutput = 0;
    {
        PageHost repl(o.page(QStringLiteral("webrepl/webrepl.html")));
        if (!repl.load(QStringLiteral("typeof qbutton === 'function'")) || !replConnect(repl, board.url())) {
            std::printf("store: the REPL page did not log in to the virtual board\n");
            return 1;
        }
        for (int size : sizes) {
            const QByteArray program = programOfSize(size);
            for (int r = 0; r <= o.runs; ++r) {
                pauseMs(quietMs);
                bool ok = false;
                const double ms = pageStore(repl, program, &ok);
                if (!ok) {
                    std::printf("store: the page's store of %d bytes failed: %s\n", size,
                                qPrintable(repl.messages.join(QLatin1Char(' '))));
                    return 1;
                }
                if (r > 0) // the first is a warm-up
                    page[size] << ms;
            }
        }
        // Right after the console's own output the page waits until the console has settled.
        QList<double> settled;
        for (int r = 0; r < o.runs; ++r) {
            pauseMs(quietMs);
            repl.eval(QStringLiteral("runcode(\"print(1)\")"));
            waitUntil([&] { return repl.eval(QStringLiteral("window.__replState.atPrompt")).isTrue(); });
            bool ok = false;
            settled << pageStore(repl, programOfSize(sizes.first()), &ok);
        }
        afterOutput = median(settled);
        repl.eval(QStringLiteral("qbutton('%1')").arg(board.url()));
        waitUntil([&] { return repl.messages.endsWith(QStringLiteral("设备连接断开")); });
    }
    for (int size : sizes) {
        for (bool check : {false, true}) {
            QString error;
            QList<double>& into = check ? checked[size] : floor[size];
            into = floorPuts(board.url(), programOfSize(size), o.runs + 1, quietMs, check, &error);
            if (into.isEmpty()) {
                std::printf("store: the floor client failed: %s\n", qPrintable(error));
                return 1;
            }
            into.removeFirst(); // the warm-up
        }
    }

    std::printf("\nStore with getcode() on the virtual board (--pace %s), loopback, %d runs, median ms\n",
                qPrintable(o.pace), o.runs);
    std::printf("%10s %10s %10s %8s %6s   %s\n", "size", "page", "floor", "ratio", "goal",
                "floor with the page's check");
    for (int size : sizes) {
        const double p = median(page[size]), f = median(floor[size]), c = median(checked[size]);
        const bool goal = size >= 32 * 1024;
        std::printf("%8d B %10.1f %10.1f %7.2fx %6s   %.1f\n", size, p, f, f > 0 ? p / f : 0,
                    goal ? (p <= 1.25 * f ? "met" : "OVER") : "-", c);
        BenchFigure::report(BenchFigure::format("REPL page: store of %.0f KiB", size / 1024.0) + " (--pace " +
                                o.pace.toStdString() + ")",
                            BenchFigure::format("%.1f ms", p), BenchFigure::format("floor %.1f ms", f),
                            goal ? "<= 1.25x" : "-", BenchFigure::format("%.2fx", f > 0 ? p / f : 0),
                            goal ? BenchFigure::verdict(p <= 1.25 * f) : "-");
    }
    std::printf("4 KiB store issued right after console output: %.1f ms\n", afterOutput);
    return 0;
}

// ---- blocks and editor ----

// A program as pupils build it, in groups of five blocks: an if on a line sensor around a motor
// call whose speed is the light sensor's reading, then a stop.
QString workspaceOf(int blocks) {
    QString xml = QStringLiteral("<xml xmlns=\"https://developers.google.com/blockly/xml\">");
    for (int g = 0; g < blocks / 5; ++g)
        xml += QStringLiteral(
                   "<block type=\"controls_if\" x=\"0\" y=\"%1\"><value name=\"IF0\"><block "
                   "type=\"zentaro_line\">"
                   "<field name=\"N\">%2</field></block></value><statement name=\"DO0\">"
                   "<block type=\"zentaro_motor\"><field name=\"WHICH\">1</field><value name=\"SPEED\">"
                   "<block type=\"zentaro_light\"></block></value><next><block type=\"zentaro_stop\"></block>"
                   "</next></block></statement></block>")
                   .arg(g * 120)
                   .arg(g % 2 + 1);
    return xml + QStringLiteral("</xml>");
}

QString tenThousandLines() {
    QString text;
    for (int i = 0; i < 2500; ++i)
        text += QStringLiteral("def f%1(a, b):\n    # 注释 %1\n    return (a + b) * %1\n\n").arg(i);
    return text;
}

// Goals of the block page's import: the blocks of a file drawn, as the host sees it.
constexpr double kImport500GoalMs = 150;
constexpr double kImport100GoalMs = 40;
// Every import starts on a quiet machine: after the block page's Python panel has followed the
// last change (within 0.5 s at the latest) and after the other page's drawing, as after a user's
// click. Page and floor alike.
constexpr int kImportQuietMs = 600;
// A block file that declares entities is refused, however few bytes expand to however many.
constexpr double kRefuseBombGoalMs = 1000;

struct Timing {
    QList<double> call, frame, host;
};

// Times a call in the page (the call alone, and until the frame after it has been drawn) and as
// the host sees it (from the call to its result).
bool timeCall(PageHost& page, const QString& call, Timing& into) {
    page.eval(QStringLiteral("window.__bench = null; 0"));
    const QString script =
        QStringLiteral("(() => { const t0 = performance.now(); const r = %1; const t1 = performance.now();"
                       " requestAnimationFrame(() => setTimeout(() => { window.__bench = [t1 - t0, "
                       "performance.now() - t0]; }, 0));"
                       " return r; })()")
            .arg(call);
    QElapsedTimer t;
    t.start();
    const PageResult r = page.eval(script);
    into.host << msSince(t);
    if (r.isNothing())
        return false;
    if (!waitUntil([&] { return page.eval(QStringLiteral("window.__bench !== null")).isTrue(); }))
        return false;
    const QJsonArray a =
        QJsonDocument::fromJson(
            page.eval(QStringLiteral("JSON.stringify(window.__bench)")).textOrEmpty().toUtf8())
            .array();
    into.call << a.at(0).toDouble();
    into.frame << a.at(1).toDouble();
    return true;
}

// Medians, and the fastest run until drawn: on a machine shared with other work the fastest run is
// the better estimate of the page's own cost. The goal is judged on the slower of the time until
// drawn and the time the host waits.
void printTiming(const char* page, const char* what, const Timing& t, double goalMs) {
    const double worst = std::max(median(t.frame), median(t.host));
    std::printf("%-22s %10.1f %14.1f %10.1f %10.1f   goal < %.0f ms: %s\n", what, median(t.call),
                median(t.frame), median(t.host), *std::min_element(t.frame.begin(), t.frame.end()), goalMs,
                worst < goalMs ? "met" : "NOT MET");
    BenchFigure::report(
        std::string(page) + ": " + what + ", until drawn", BenchFigure::format("%.1f ms", worst),
        BenchFigure::format("fastest %.1f ms", *std::min_element(t.frame.begin(), t.frame.end())),
        BenchFigure::format("< %.0f ms", goalMs), "-", BenchFigure::verdict(worst < goalMs));
}

int runBlocks(const Options& o) {
    PageHost page(o.page(QStringLiteral("blockly_index/blockly2python.html")));
    if (!page.load(QStringLiteral("typeof Code === 'object'"))) {
        std::printf("blocks: the block page did not load\n");
        return 1;
    }
    // Blockly's own XML load of the same blocks in the floor page, taken in turn with the page's
    // import so that both meet the same load on the machine.
    PageHost floor(o.floor(kBlocklyFloor));
    if (!floor.load(kFloorReady)) {
        std::printf("blocks: the Blockly floor page did not load (%s)\n", qPrintable(o.floorsDir));
        return 1;
    }
    const QString xml = workspaceOf(500);
    const QString floorLoad = QStringLiteral("floor.loadXml(window.__hostPlaced)");
    Timing imp, exp, gen, floorImp;
    for (int r = 0; r <= o.runs; ++r) {
        Timing scratch;
        page.bridge.setstr(xml);
        page.eval(QStringLiteral("Code.delallblock()"));
        pauseMs(kImportQuietMs);
        if (!timeCall(page, QStringLiteral("Code.importxml()"), r ? imp : scratch) ||
            !timeCall(page, QStringLiteral("Code.exportxml()"), r ? exp : scratch) ||
            !timeCall(page, QStringLiteral("Code.getcode()"), r ? gen : scratch)) {
            std::printf("blocks: a call gave no result\n");
            return 1;
        }
        floor.bridge.setstr(xml);
        floor.eval(QStringLiteral("floor.clear()"));
        pauseMs(kImportQuietMs);
        if (!timeCall(floor, floorLoad, r ? floorImp : scratch)) {
            std::printf("blocks: the floor's XML load gave no result\n");
            return 1;
        }
        if (r == 0 &&
            !floor.eval(QStringLiteral("floor.workspace.getAllBlocks(false).length === 500")).isTrue()) {
            std::printf("blocks: the floor did not load the 500 blocks\n");
            return 1;
        }
    }
    std::printf("\nBlock page, a workspace of 500 blocks (%lld characters of XML), %d runs, median ms\n",
                static_cast<long long>(xml.size()), o.runs);
    std::printf("%-22s %10s %14s %10s %10s\n", "", "call", "until drawn", "host", "fastest");
    printTiming("500 blocks", "Code.importxml()", imp, kImport500GoalMs);
    printTiming("500 blocks", "Code.exportxml()", exp, 100);
    printTiming("500 blocks", "Code.getcode()", gen, 100);
    const double pageWorst = std::max(median(imp.frame), median(imp.host));
    const double floorWorst = std::max(median(floorImp.frame), median(floorImp.host));
    std::printf("%-22s %10.1f %14.1f %10.1f %10.1f   page's import %.2fx of it, goal <= %.2fx: %s\n",
                "floor: Blockly's load", median(floorImp.call), median(floorImp.frame), median(floorImp.host),
                *std::min_element(floorImp.frame.begin(), floorImp.frame.end()),
                floorWorst > 0 ? pageWorst / floorWorst : 0, kFloorRatioGoal,
                floorWorst > 0 && pageWorst <= kFloorRatioGoal * floorWorst ? "met" : "NOT MET");
    reportAgainstFloor("500 blocks: Code.importxml() against Blockly's XML load, until drawn", pageWorst,
                       floorWorst);

    // How the import grows with the workspace.
    std::printf("importxml by size:");
    Timing at100;
    for (int blocks : {50, 100, 200, 300}) {
        Timing t;
        page.bridge.setstr(workspaceOf(blocks));
        for (int r = 0; r <= o.runs; ++r) {
            Timing scratch;
            page.eval(QStringLiteral("Code.delallblock()"));
            pauseMs(kImportQuietMs);
            timeCall(page, QStringLiteral("Code.importxml()"), r ? t : scratch);
        }
        std::printf("  %d blocks %.0f ms (drawn %.0f)", blocks, median(t.call), median(t.frame));
        if (blocks == 100)
            at100 = t;
    }
    std::printf("\n");
    const double worst100 = std::max(median(at100.frame), median(at100.host));
    std::printf("importxml of 100 blocks until drawn %.1f ms   goal < %.0f ms: %s\n", worst100,
                kImport100GoalMs, worst100 < kImport100GoalMs ? "met" : "NOT MET");
    BenchFigure::report(
        "100 blocks: Code.importxml(), until drawn", BenchFigure::format("%.1f ms", worst100),
        BenchFigure::format("fastest %.1f ms", *std::min_element(at100.frame.begin(), at100.frame.end())),
        BenchFigure::format("< %.0f ms", kImport100GoalMs), "-",
        BenchFigure::verdict(worst100 < kImport100GoalMs));

    // A block file of seven nested entities is refused before it is parsed, as the host sees it.
    QFile bombFile(QStringLiteral(BENCH_SOURCE_DIR "/../../tests/pages/fixtures/entity-bomb.xml"));
    if (!bombFile.open(QIODevice::ReadOnly)) {
        std::printf("blocks: the entity bomb fixture is missing\n");
        return 1;
    }
    const QString bomb = QString::fromUtf8(bombFile.readAll());
    Timing refused;
    page.eval(QStringLiteral("Code.delallblock()"));
    page.bridge.setstr(bomb);
    for (int r = 0; r <= o.runs; ++r) {
        Timing scratch;
        if (!timeCall(page, QStringLiteral("Code.importxml()"), r ? refused : scratch)) {
            std::printf("blocks: the entity bomb's import gave no result\n");
            return 1;
        }
    }
    std::printf("\nA block file of %lld bytes with seven nested entities, %d runs, median ms\n",
                static_cast<long long>(bombFile.size()), o.runs);
    printTiming("entity bomb", "Code.importxml() refused", refused, kRefuseBombGoalMs);
    return 0;
}

// ---- load ----

// Where a page's start-up goes, from its own timeline (ms since its navigation started): the
// document's arrival, the page:* marks its entry script sets (page:script once the bundle has been
// compiled and starts to run, page:modules once the libraries' own start-up has run, then the
// page's steps), the document's DOMContentLoaded and load, and "drawn": the first frame after the
// load event has been drawn (its requestAnimationFrame, then a task), taken the same way in every
// page and floor by a script the benchmark adds to the view.
const QString kLoadTimeline =
    QStringLiteral("JSON.stringify((() => { const n = performance.getEntriesByType('navigation')[0];"
                   " const out = [['document', n.responseEnd]];"
                   " for (const m of performance.getEntriesByType('mark')) if (m.name.startsWith('page:')) "
                   "out.push([m.name.slice(5), "
                   "m.startTime]);"
                   " out.push(['DOMContentLoaded', n.domContentLoadedEventEnd], ['load', n.loadEventEnd],"
                   " ['drawn', window.__drawnAt]); "
                   "return out; })())");

void markFirstDrawing(PageHost& page) {
    QWebEngineScript script;
    script.setName(QStringLiteral("bench-drawn"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(
        QStringLiteral("addEventListener('load', () => requestAnimationFrame(() => setTimeout(() => {"
                       " window.__drawnAt = performance.now(); }, 0)));"));
    page.view.page()->scripts().insert(script);
}

struct Timeline {
    QStringList order;
    QMap<QString, QList<double>> at;

    double drawn() const { return median(at.value(QStringLiteral("drawn"))); }
    void print(const char* name) const {
        std::printf("%-14s", name);
        double before = 0;
        for (const QString& step : order) {
            const double m = median(at.value(step));
            std::printf(" %s %.0f (%.0f)", qPrintable(step), m, m - before);
            before = m;
        }
        std::printf("\n");
    }
};

// Loads the page in a fresh view until it has been drawn and its host functions exist; its
// timeline goes into `into` (none for a warm-up).
bool loadOnce(const QUrl& url, const QString& ready, Timeline* into) {
    PageHost page(url);
    markFirstDrawing(page);
    if (!page.load(
            QStringLiteral("document.readyState === 'complete' && typeof window.__drawnAt === 'number' && ") +
            ready))
        return false;
    if (!into)
        return true;
    const QJsonArray steps = QJsonDocument::fromJson(page.eval(kLoadTimeline).textOrEmpty().toUtf8()).array();
    for (const QJsonValue& step : steps) {
        const QString name = step.toArray().at(0).toString();
        if (!into->order.contains(name))
            into->order << name;
        into->at[name] << step.toArray().at(1).toDouble();
    }
    return true;
}

int runLoad(const Options& o) {
    struct PageCase {
        const char* name;
        QString path;
        QString ready;
        const char* floorName; // none: no floor
        QString floorPath;
    };
    const PageCase cases[] = {
        {"block page", QStringLiteral("blockly_index/blockly2python.html"),
         QStringLiteral("typeof Code === 'object'"), "Blockly floor", kBlocklyFloor},
        {"REPL page", QStringLiteral("webrepl/webrepl.html"), QStringLiteral("typeof qbutton === 'function'"),
         "xterm floor", kXtermFloor},
        {"editor page", QStringLiteral("editor/editor.html"),
         QStringLiteral("typeof editorimportcode === 'function'"), nullptr, QString()},
    };
    std::printf(
        "\nPage start-up, each in a fresh view (its own renderer process), %d runs, page and floor in turn, "
        "median ms since its navigation started (in brackets: the step's own share)\n",
        o.runs);
    for (const PageCase& c : cases) {
        Timeline page, floor;
        for (int r = 0; r <= o.runs; ++r) { // the first is a warm-up
            if (!loadOnce(o.page(c.path), c.ready, r ? &page : nullptr)) {
                std::printf("load: the %s did not load\n", c.name);
                return 1;
            }
            if (c.floorName && !loadOnce(o.floor(c.floorPath), kFloorReady, r ? &floor : nullptr)) {
                std::printf("load: the %s did not load (%s)\n", c.floorName, qPrintable(o.floorsDir));
                return 1;
            }
        }
        page.print(c.name);
        const std::string figure = std::string(c.name) + ": load until drawn";
        if (!c.floorName) {
            BenchFigure::report(figure, BenchFigure::format("%.1f ms", page.drawn()), "-", "-", "-", "-");
            continue;
        }
        floor.print(c.floorName);
        std::printf("%-14s %.2fx of its floor until drawn, goal <= %.2fx\n", "", page.drawn() / floor.drawn(),
                    kFloorRatioGoal);
        reportAgainstFloor(figure, page.drawn(), floor.drawn());
    }
    std::printf("(script: its bundle compiled; modules: the libraries' own start-up run; then the page's own "
                "steps; drawn: the first frame after load)\n");
    return 0;
}

int runEditor(const Options& o) {
    PageHost page(o.page(QStringLiteral("editor/editor.html")));
    if (!page.load(QStringLiteral("typeof editorimportcode === 'function'"))) {
        std::printf("editor: the editor page did not load\n");
        return 1;
    }
    const QString text = tenThousandLines();
    Timing imp, get;
    for (int r = 0; r <= o.runs; ++r) {
        Timing scratch;
        page.eval(QStringLiteral("editordelcode()"));
        page.bridge.setstr(text);
        // editorimportcode() gives nothing back; the comma makes the timed call give true.
        if (!timeCall(page, QStringLiteral("(editorimportcode(), true)"), r ? imp : scratch) ||
            !timeCall(page, QStringLiteral("editorgetcode()"), r ? get : scratch)) {
            std::printf("editor: a call gave no result\n");
            return 1;
        }
    }
    std::printf("\nPython editor page, a file of 10,000 lines (%lld characters), %d runs, median ms\n",
                static_cast<long long>(text.size()), o.runs);
    std::printf("%-22s %10s %14s %10s %10s\n", "", "call", "until drawn", "host", "fastest");
    printTiming("10,000 lines", "editorimportcode()", imp, 200);
    printTiming("10,000 lines", "editorgetcode()", get, 200);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    BenchUtil::prepareEngine(argc, argv);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Page benchmarks in the program's web engine"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("sections"),
                                 QStringLiteral("store, blocks, editor, load (default: all)"));
    QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("measured runs of each (default 7)"),
                            QStringLiteral("N"), QStringLiteral("7"));
    QCommandLineOption runDir(QStringLiteral("run-dir"), QStringLiteral("the run folder with the pages"),
                              QStringLiteral("DIR"), QStringLiteral(BENCH_DEFAULT_RUN_DIR));
    QCommandLineOption pace(QStringLiteral("pace"),
                            QStringLiteral("the virtual board's pace: esp8266 (as the board) or none"),
                            QStringLiteral("PACE"), QStringLiteral("esp8266"));
    QCommandLineOption xvfb(QStringLiteral("xvfb"),
                            QStringLiteral("draw on the X display of DISPLAY instead of offscreen"));
    QCommandLineOption floorsDir(
        QStringLiteral("floors-dir"),
        QStringLiteral("the floor pages, the libraries alone (default: the build's)"), QStringLiteral("DIR"),
        QStringLiteral(BENCH_FLOORS_DIR));
    parser.addOptions({runs, runDir, pace, xvfb, floorsDir});
    parser.process(app);

    Options o;
    o.runs = std::max(1, parser.value(runs).toInt());
    o.runDir = QDir(parser.value(runDir)).absolutePath();
    o.floorsDir = QDir(parser.value(floorsDir)).absolutePath();
    o.pace = parser.value(pace);
    o.sections = parser.positionalArguments();
    if (o.sections.isEmpty())
        o.sections = QStringList{QStringLiteral("store"), QStringLiteral("blocks"), QStringLiteral("editor"),
                                 QStringLiteral("load")};

    std::printf("load average %s\n", qPrintable(loadAverage()));
    int failed = 0;
    for (const QString& s : o.sections) {
        if (s == QLatin1String("store"))
            failed |= runStore(o);
        else if (s == QLatin1String("blocks"))
            failed |= runBlocks(o);
        else if (s == QLatin1String("editor"))
            failed |= runEditor(o);
        else if (s == QLatin1String("load"))
            failed |= runLoad(o);
        else {
            std::printf("unknown section %s\n", qPrintable(s));
            failed = 1;
        }
    }
    std::fflush(stdout);
    return failed;
}
