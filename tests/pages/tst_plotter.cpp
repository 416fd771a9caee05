// The REPL page's plotter in the program's web engine against the virtual board: off until the
// user turns it on, the number lines a program prints drawn as series named by their labels while
// the terminal keeps every line, none of the page's own exchanges with the board plotted, pause,
// clear, and the data handed to the host for saving.

#include "loggedinrepl.h"
#include "pagechannel.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using BoardRepl = LoggedInRepl<FreshBoard>;

QVariantMap plotState(PageHost& repl) {
    return replState(repl).value(QStringLiteral("plot")).toMap();
}

int plottedLines(PageHost& repl) {
    return plotState(repl).value(QStringLiteral("lines")).toInt();
}

QStringList seriesNames(PageHost& repl) {
    QStringList names;
    for (const QVariant& s : plotState(repl).value(QStringLiteral("series")).toList())
        names << s.toMap().value(QStringLiteral("name")).toString();
    return names;
}

QVariantMap series(PageHost& repl, const QString& name) {
    for (const QVariant& s : plotState(repl).value(QStringLiteral("series")).toList())
        if (s.toMap().value(QStringLiteral("name")).toString() == name)
            return s.toMap();
    return {};
}

void click(PageHost& repl, const char* id) {
    repl.eval(QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
}

// The chart shows the store as it is now.
bool chartUpToDate(PageHost& repl) {
    return PageHost::waitFor([&] {
        const QVariantMap p = plotState(repl);
        return p.value(QStringLiteral("loaded")).toBool() && p.value(QStringLiteral("drawn")).toBool();
    });
}

// A line the board prints after everything before it, as a marker that earlier output has arrived.
bool printed(PageHost& repl, const QString& marker) {
    repl.eval(QStringLiteral("runcode(\"print('%1')\")").arg(marker));
    return terminalShows(repl, marker);
}

} // namespace

class tst_plotter : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void plotsWhatTheProgramPrints() {
        BoardRepl s;
        QVERIFY(s.start());
        // Off at first, and the chart's code not loaded until it is wanted.
        QVariantMap p = plotState(s.repl);
        QCOMPARE(p.value(QStringLiteral("visible")).toBool(), false);
        QCOMPARE(p.value(QStringLiteral("loaded")).toBool(), false);
        QVERIFY(s.repl.eval(QStringLiteral("document.getElementById('plot').hidden")).isTrue());
        QVERIFY(s.repl.eval(QStringLiteral("typeof window.__replPlotChart === 'undefined'")).isTrue());

        click(s.repl, "plot-toggle");
        QVERIFY(chartUpToDate(s.repl));
        QVERIFY(s.repl.eval(QStringLiteral("!document.getElementById('plot').hidden")).isTrue());

        s.repl.eval(
            QStringLiteral("runcode(\"[print('距离:', i, '光线:', 700 - i) for i in range(40)] and None\")"));
        QVERIFY(terminalShows(s.repl, QStringLiteral("距离: 39 光线: 661")));
        QVERIFY(PageHost::waitFor([&] { return plottedLines(s.repl) == 40; }));
        QCOMPARE(seriesNames(s.repl), (QStringList{QStringLiteral("距离"), QStringLiteral("光线")}));
        QCOMPARE(series(s.repl, QStringLiteral("光线")).value(QStringLiteral("points")).toInt(), 40);
        QCOMPARE(series(s.repl, QStringLiteral("光线")).value(QStringLiteral("last")).toDouble(), 661.0);
        QVERIFY(chartUpToDate(s.repl));
        // uPlot draws on a canvas; the panel's bar names the series with their last values.
        QVERIFY(s.repl.eval(QStringLiteral("!!document.querySelector('#plot-chart canvas')")).isTrue());
        QCOMPARE(s.repl.text(QStringLiteral("document.getElementById('plot-legend').textContent")),
                 QStringLiteral("距离 39光线 661"));
        // The terminal keeps every line, the first included.
        QVERIFY(terminalShows(s.repl, QStringLiteral("距离: 0 光线: 700")));
        s.repl.shot(QStringLiteral("plotter"));

        // Turned off and on again, it shows what it had.
        click(s.repl, "plot-toggle");
        QVERIFY(s.repl.eval(QStringLiteral("document.getElementById('plot').hidden")).isTrue());
        click(s.repl, "plot-toggle");
        QVERIFY(chartUpToDate(s.repl));
        QCOMPARE(plottedLines(s.repl), 40);
    }

    // The page's own exchanges with the board (a store's raw REPL, its checks) and the host's stop
    // sequence are no program output; a program started by the run command is.
    void plumbingIsNotPlotted() {
        BoardRepl s;
        QVERIFY(s.start());
        s.repl.placeAndCall(QStringLiteral("for i in range(5):\n    print(i, 10 * i)\n"),
                            QStringLiteral("getcode()"));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(QStringLiteral("下载成功")); }));
        QVERIFY(printed(s.repl, QStringLiteral("after-store")));
        QCOMPARE(plottedLines(s.repl), 0);

        s.repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));
        QVERIFY(printed(s.repl, QStringLiteral("after-run")));
        QCOMPARE(plottedLines(s.repl), 5);
        QCOMPARE(seriesNames(s.repl), (QStringList{QStringLiteral("数值1"), QStringLiteral("数值2")}));

        s.repl.eval(QStringLiteral("runcode(\"") + QChar(0x03) + QStringLiteral("\")"));
        s.repl.eval(QStringLiteral("runcode(\"Velmor.set('endReset()\\n',34)\")"));
        QVERIFY(printed(s.repl, QStringLiteral("after-stop")));
        QCOMPARE(plottedLines(s.repl), 5);
    }

    // Each Run starts the plot from nothing: what the REPL or an earlier run printed is not drawn
    // as this run's; lines typed at the REPL add to what is there.
    void startsEmptyAtEachRun() {
        BoardRepl s;
        QVERIFY(s.start());
        click(s.repl, "plot-toggle");
        QVERIFY(chartUpToDate(s.repl));
        s.repl.placeAndCall(QStringLiteral("for i in range(3):\n    print(i, 10 * i)\n"),
                            QStringLiteral("getcode()"));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(QStringLiteral("下载成功")); }));
        s.repl.eval(QStringLiteral("runcode(\"print(7, 8)\")"));
        QVERIFY(printed(s.repl, QStringLiteral("before-run")));
        QCOMPARE(plottedLines(s.repl), 1);

        const QString run = QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")");
        for (const char* marker : {"first-run", "second-run"}) {
            s.repl.eval(run);
            QVERIFY(printed(s.repl, QLatin1String(marker)));
            QCOMPARE(plottedLines(s.repl), 3);
            QCOMPARE(series(s.repl, QStringLiteral("数值2")).value(QStringLiteral("points")).toInt(), 3);
            QCOMPARE(series(s.repl, QStringLiteral("数值2")).value(QStringLiteral("last")).toDouble(), 20.0);
            QVERIFY(chartUpToDate(s.repl));
        }
        s.repl.eval(QStringLiteral("runcode(\"print(7, 8)\")"));
        QVERIFY(printed(s.repl, QStringLiteral("after-runs")));
        QCOMPARE(plottedLines(s.repl), 4);
    }

    void pauseClearAndSave() {
        BoardRepl s;
        QVERIFY(s.start());
        click(s.repl, "plot-toggle");
        QVERIFY(chartUpToDate(s.repl));
        s.repl.eval(QStringLiteral("runcode(\"print('distance=25.5, light=700')\")"));
        QVERIFY(PageHost::waitFor([&] { return plottedLines(s.repl) == 1; }));

        click(s.repl, "plot-pause");
        QVERIFY(plotState(s.repl).value(QStringLiteral("paused")).toBool());
        QCOMPARE(s.repl.text(QStringLiteral("document.getElementById('plot-pause').textContent")),
                 QStringLiteral("继续"));
        s.repl.eval(QStringLiteral("runcode(\"print('distance=1, light=2')\")"));
        QVERIFY(printed(s.repl, QStringLiteral("while-paused")));
        QCOMPARE(plottedLines(s.repl), 1);
        click(s.repl, "plot-pause");
        s.repl.eval(QStringLiteral("runcode(\"print('distance=26, light=-3.5')\")"));
        QVERIFY(PageHost::waitFor([&] { return plottedLines(s.repl) == 2; }));

        // The host gets the CSV text through its one call for it, UTF-8 with a byte-order mark so
        // that spreadsheet programs read the labels right.
        QSignalSpy saved(&s.repl.bridge, &MySharedObject::plotDataToSave);
        click(s.repl, "plot-save");
        QVERIFY(PageHost::waitFor([&] { return saved.count() == 1; }, 10000));
        QCOMPARE(saved.first().first().toString(),
                 QStringLiteral("\ufeff序号,distance,light\r\n1,25.5,700\r\n2,26,-3.5\r\n"));
        // It is no page message.
        QVERIFY(!s.repl.messages.join(QLatin1Char('\n')).contains(QStringLiteral("序号")));

        click(s.repl, "plot-clear");
        QVERIFY(PageHost::waitFor([&] { return seriesNames(s.repl).isEmpty(); }));
        QVERIFY(chartUpToDate(s.repl));
        s.repl.eval(QStringLiteral("runcode(\"print(3)\")"));
        QVERIFY(
            PageHost::waitFor([&] { return seriesNames(s.repl) == QStringList{QStringLiteral("数值1")}; }));
    }
};

QTEST_MAIN(tst_plotter)
#include "tst_plotter.moc"
