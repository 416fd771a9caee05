// The REPL page while a program prints without pause, as a pupil's first loop does: the page stays
// responsive, Stop brings the prompt back soon, and a Download goes through, against the virtual
// board (as fast as it prints, and paced as an ESP8266).

#include "boardcontrol.h"
#include "loggedinrepl.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString kStored = QStringLiteral("下载成功");
const QString kFlood = QStringLiteral("while True:\n    print('x' * 200)\n");

using BoardRepl = LoggedInRepl<FreshBoard>;

// The terminal's last lines (reading the whole scrollback at every poll would weigh on the page).
QString lastLines(PageHost& repl) {
    return repl.text(QStringLiteral("(() => { const b = window.__terminal.buffer.active; const lines = [];"
                                    " for (let i = Math.max(0, b.length - 8); i < b.length; i++) "
                                    "lines.push(b.getLine(i).translateToString(true));"
                                    " return lines.join('\\n').replace(/\\n+$/, ''); })()"));
}

// Runs the flood program for the given time, from the moment its output began to arrive.
bool flood(BoardRepl& s, int ms) {
    s.board.put(QStringLiteral("main2.py"), kFlood.toUtf8());
    s.repl.eval(BoardControl::runScript());
    if (!PageHost::waitFor([&] { return lastLines(s.repl).contains(QString(40, QLatin1Char('x'))); })) {
        qWarning("the program's output did not arrive");
        return false;
    }
    QElapsedTimer running;
    running.start();
    PageHost::waitFor([&] { return running.elapsed() >= ms; }, ms + 1000);
    return true;
}

bool atPrompt(PageHost& repl) {
    return replState(repl).value(QStringLiteral("atPrompt")).toBool();
}

} // namespace

class tst_replflood : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The page answers the host's calls while the program prints, and after the stop the terminal
    // shows the prompt soon, with the program's last lines before it, and takes the next line.
    void stopDuringFlood() {
        BoardRepl s;
        QVERIFY(s.start());
        QVERIFY(flood(s, 3000));
        QElapsedTimer call;
        call.start();
        QVERIFY(!s.repl.eval(QStringLiteral("1+1"), 5000).isNothing());
        qInfo("a call into the page during the flood took %lld ms", call.elapsed());

        QElapsedTimer stop;
        stop.start();
        s.repl.eval(BoardControl::interruptScript());
        s.repl.eval(BoardControl::endResetScript());
        QVERIFY2(PageHost::waitFor(
                     [&] { return lastLines(s.repl).endsWith(QStringLiteral("程序已停止\n>>> ")); }, 10000),
                 qPrintable(lastLines(s.repl)));
        qInfo("the prompt was back %lld ms after the stop", stop.elapsed());
        QVERIFY(PageHost::waitFor([&] { return atPrompt(s.repl); }, 10000));
        s.repl.eval(QStringLiteral("runcode(\"print(6*7)\")"));
        // The host's line and its echo stay hidden; the answer follows the stop's line directly.
        QVERIFY2(
            PageHost::waitFor(
                [&] { return lastLines(s.repl).endsWith(QStringLiteral("程序已停止\n42\n>>> ")); }, 10000),
            qPrintable(lastLines(s.repl)));
    }

    // A Download started while the program prints stops it and stores the new program in about
    // the time it takes on an idle board.
    void downloadDuringFlood() {
        BoardRepl s;
        QVERIFY(s.start());
        const QString program = QStringLiteral("print('新程序')\n");
        QElapsedTimer idle;
        idle.start();
        s.repl.placeAndCall(program, QStringLiteral("getcode()"));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kStored); }));
        const qint64 idleMs = idle.elapsed();
        s.repl.messages.clear();

        QVERIFY(flood(s, 3000));
        QElapsedTimer busy;
        busy.start();
        s.repl.placeAndCall(program + QStringLiteral("# 2\n"), QStringLiteral("getcode()"));
        QVERIFY2(PageHost::waitFor([&] { return s.repl.messages.contains(kStored); }, 20000),
                 qPrintable(s.repl.messages.join(QLatin1Char(' '))));
        qInfo("the store took %lld ms on an idle board, %lld ms during the flood", idleMs, busy.elapsed());
        QCOMPARE(s.board.file(QStringLiteral("main2.py")), (program + QStringLiteral("# 2\n")).toUtf8());
        QVERIFY(PageHost::waitFor([&] { return atPrompt(s.repl); }, 10000));
    }
};

QTEST_MAIN(tst_replflood)
#include "tst_replflood.moc"
