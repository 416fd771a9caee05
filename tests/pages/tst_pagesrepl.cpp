// The REPL page against the virtual board (real MicroPython behind the real WebREPL protocol): the
// link and login, lines and the interrupt, and storing texts on the board's file system, including
// the ways a store fails. Each test has a board of its own on free ports and a folder of its own.

#include "loggedinrepl.h"
#include "pagechannel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

namespace {

const QString kConnected = QStringLiteral("设备连接成功");
const QString kDisconnected = QStringLiteral("设备连接断开");
const QString kStored = QStringLiteral("下载成功");
const QString kFailed = QStringLiteral("下载失败");
const QString kLoggedIn = QStringLiteral("登录成功");
const QString kRunEnded = QStringLiteral("程序运行结束");
const QString kInterrupt = QStringLiteral("runcode(\"") + QChar(0x03) + QStringLiteral("\")");

// A board of its own, with its files in a folder of the test's, and the REPL page logged in to it.
using BoardRepl = LoggedInRepl<FreshBoard>;

QStringList terminalLines(PageHost& repl) {
    return terminalText(repl).split(QLatin1Char('\n'));
}

bool terminalHasLine(PageHost& repl, const QString& line) {
    return PageHost::waitFor([&] { return terminalLines(repl).contains(line); });
}

// Every store issued so far has ended (and its report has arrived, as reports go out before the
// state changes that this reads).
bool transfersIdle(PageHost& repl, int ended) {
    return PageHost::waitFor(
        [&] {
            const QVariantMap t = replState(repl).value(QStringLiteral("transfer")).toMap();
            return t.value(QStringLiteral("current")).isNull() &&
                   t.value(QStringLiteral("queued")).toInt() == 0 &&
                   t.value(QStringLiteral("done")).toInt() + t.value(QStringLiteral("failed")).toInt() ==
                       ended;
        },
        60000);
}

} // namespace

class tst_pagesrepl : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Open, log in, close with the same toggle, open again: the board keeps its REPL meanwhile.
    void loginAndToggle() {
        FreshBoard board;
        QVERIFY(startServer(board));
        PageHost repl(PageHost::replPage());
        QVERIFY(repl.loadKnownPage());

        QVERIFY(openAndSendPassword(repl, board.url()));
        QVERIFY(terminalShows(repl, QStringLiteral("WebREPL connected")));
        QVERIFY(loggedIn(repl));
        QCOMPARE(repl.messages, (QStringList{kConnected, kLoggedIn}));
        repl.eval(QStringLiteral("runcode(\"answer = 42\")"));
        // The run line goes in pieces, each once the board has echoed the one before; a link
        // closed in between would leave half a line in the board's line editor.
        QVERIFY(PageHost::waitFor([&] { return repl.messages.contains(kRunEnded); }));

        repl.eval(QStringLiteral("qbutton('%1')").arg(board.url()));
        QVERIFY(PageHost::waitFor([&] { return repl.messages.contains(kDisconnected); }));
        QCOMPARE(replState(repl).value(QStringLiteral("link")).toString(), QStringLiteral("closed"));

        QVERIFY(openAndSendPassword(repl, board.url()));
        QVERIFY(loggedIn(repl));
        repl.eval(QStringLiteral("runcode(\"print(answer + 1)\")"));
        QVERIFY(terminalHasLine(repl, QStringLiteral("43")));
        QVERIFY(PageHost::waitFor([&] { return repl.messages.count(kRunEnded) == 2; }));
        QCOMPARE(repl.messages, (QStringList{kConnected, kLoggedIn, kRunEnded, kDisconnected, kConnected,
                                             kLoggedIn, kRunEnded}));
        // The password is typed into the link, never shown.
        QVERIFY(!terminalText(repl).remove(board.url()).contains(QLatin1String("5807")));
    }

    void wrongPassword() {
        FreshBoard board;
        QVERIFY(startServer(board));
        PageHost repl(PageHost::replPage());
        QVERIFY(repl.loadKnownPage());
        QVERIFY(openAndSendPassword(repl, board.url(), QStringLiteral("97531")));
        QVERIFY(terminalShows(repl, QStringLiteral("Access denied")));
        QVERIFY(PageHost::waitFor([&] { return repl.messages.contains(kDisconnected); }));
        QCOMPARE(repl.messages, (QStringList{kConnected, QStringLiteral("密码错误"), kDisconnected}));
        QVERIFY(!terminalText(repl).contains(QLatin1String("97531")));
        const QVariantMap state = replState(repl);
        QCOMPARE(state.value(QStringLiteral("link")).toString(), QStringLiteral("closed"));
        QCOMPARE(state.value(QStringLiteral("loggedIn")).toBool(), false);
    }

    // The host's runcode texts as it writes them, and the line each leaves in the terminal.
    void runLine_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("line");
        QTest::newRow("sum") << "runcode(\"print(1+1)\")"
                             << "2";
        QTest::newRow("Chinese output") << "runcode(\"print('你好，' + '小车')\")"
                                        << "你好，小车";
        QTest::newRow("line feed in the text") << "runcode(\"print('a\\nb')\")"
                                               << "b";
        QTest::newRow("board module") << "runcode(\"import Zentaro; print(Zentaro.__name__)\")"
                                      << "Zentaro";
    }

    void runLine() {
        QFETCH(QString, script);
        QFETCH(QString, line);
        BoardRepl s;
        QVERIFY(s.start());
        QVERIFY(s.repl.eval(script).isTrue());
        QVERIFY2(terminalHasLine(s.repl, line), qPrintable(terminalText(s.repl)));
        QVERIFY(loggedIn(s.repl));
    }

    // A program that runs on; the interrupt ends it and the REPL takes lines again.
    void interrupt_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("busy loop") << "runcode(\"print('start'); exec('while True: pass')\")";
        QTest::newRow("long sleep") << "runcode(\"import time; print('start'); time.sleep(600)\")";
    }

    void interrupt() {
        QFETCH(QString, script);
        BoardRepl s;
        QVERIFY(s.start());
        s.repl.eval(script);
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("start")));
        QVERIFY(s.repl.eval(kInterrupt).isTrue());
        // The host stopped it: one line in place of the traceback.
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("程序已停止")));
        QVERIFY(loggedIn(s.repl));
        s.repl.eval(QStringLiteral("runcode(\"print(6*7)\")"));
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("42")));
        QVERIFY2(!terminalText(s.repl).contains(QLatin1String("KeyboardInterrupt")),
                 qPrintable(terminalText(s.repl)));
    }

    // The terminal shows the pupil's program, not the host's plumbing: the lines for Run and Stop
    // and their echo stay out, a stop shows one line in place of the traceback; what the program
    // prints, the errors it raises and what the pupil types stay. A run that ends by itself is
    // reported to the host, one that the host stops is not.
    void terminalShowsThePupilsProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("running");   // the terminal shows this while it runs
        QTest::addColumn<bool>("stop");         // the host stops it (interrupt, end-reset)
        QTest::addColumn<QStringList>("lines"); // the terminal's lines after the run, in order
        QTest::addColumn<int>("ended");         // reported as ended by itself: 1, 0, or -1 for either (below)
        QTest::newRow("ends by itself")
            << QStringLiteral("for i in range(3):\n    print('第', i + 1, '圈')\n") << "第 1 圈" << false
            << QStringList{"第 1 圈", "第 2 圈", "第 3 圈", ">>> "} << 1;
        QTest::newRow("raises an error")
            << QStringLiteral("print('出发')\nx = 1 // 0\n") << "出发" << false
            << QStringList{"出发", "Traceback (most recent call last):", "ZeroDivisionError: divide by zero",
                           ">>> "}
            << 1;
        QTest::newRow("stopped by the host")
            << QStringLiteral("import time\nwhile True:\n    print('跑')\n    time.sleep_ms(50)\n")
            << "跑\n跑" << true << QStringList{"跑", "程序已停止", ">>> "} << 0;
        QTest::newRow("prints a prompt of its own, stopped")
            << QStringLiteral("import time\nwhile True:\n    print('>>> ', end='')\n    time.sleep_ms(20)\n")
            << ">>> >>> >>> " << true << QStringList{"程序已停止", ">>> "} << -1;
    }
    void terminalShowsThePupilsProgram() {
        QFETCH(QString, program);
        QFETCH(QString, running);
        QFETCH(bool, stop);
        QFETCH(QStringList, lines);
        QFETCH(int, ended);
        BoardRepl s;
        QVERIFY(s.start());
        s.repl.placeAndCall(program, QStringLiteral("getcode()"));
        QVERIFY(transfersIdle(s.repl, 1));
        // The prompt's line, where the program's output begins.
        const int before = int(terminalLines(s.repl).size()) - 1;

        QVERIFY(
            s.repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")")).isTrue());
        QVERIFY(PageHost::waitFor([&] { return terminalText(s.repl).contains(running); }));
        if (stop) {
            QVERIFY(s.repl.eval(kInterrupt).isTrue());
            QVERIFY(s.repl.eval(QStringLiteral("runcode(\"Velmor.set('endReset()\\n',34)\")")).isTrue());
            QVERIFY(terminalHasLine(s.repl, QStringLiteral("程序已停止")));
        } else {
            QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kRunEnded); }));
        }
        // The REPL takes a line the pupil types, and shows it.
        QVERIFY(PageHost::waitFor([&] { return terminalText(s.repl).endsWith(QLatin1String(">>> ")); }));
        s.repl.view.setFocus();
        s.repl.eval(QStringLiteral("document.querySelector('#terminal textarea').focus()"));
        QTest::keyClicks(s.repl.view.focusProxy(), QStringLiteral("print(6*7)"));
        QTest::keyClick(s.repl.view.focusProxy(), Qt::Key_Return);
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("42")));
        s.repl.shot(QStringLiteral("repl-terminal-") +
                    QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        s.repl.sync();

        const QString text = terminalText(s.repl);
        QStringList after = terminalLines(s.repl).mid(before);
        // In order, each after the one before.
        int at = 0;
        for (const QString& line : lines) {
            const int found = int(after.indexOf(line, at));
            QVERIFY2(found >= 0,
                     qPrintable(QStringLiteral("%1 missing from\n%2").arg(line, after.join('\n'))));
            at = found + 1;
        }
        QVERIFY2(after.contains(QStringLiteral(">>> print(6*7)")), qPrintable(text));
        for (const char* hidden : {"exec(open", "Velmor.set", "KeyboardInterrupt"})
            QVERIFY2(!text.contains(QLatin1String(hidden)), qPrintable(text));
        // A program whose last word is a prompt counts as ended once it stays quiet for a moment; on a
        // loaded machine the board or the page can stall that long between two of its prompts, so
        // that row's report depends on the machine. The rule itself is checked on a fake clock in
        // pages/test/consoleview.test.mjs; here the stop and the terminal must hold either way.
        if (ended >= 0)
            QCOMPARE(s.repl.messages.count(kRunEnded), ended);
        else
            QVERIFY(s.repl.messages.count(kRunEnded) <= 1);
    }

    // A paste into the terminal goes through the terminal's own paste handling; the page hands it
    // to the board in pieces the board's 255-byte input ring can take, so a long program arrives whole.
    void longPaste() {
        BoardRepl s;
        QVERIFY(s.start());
        QStringList lines{QStringLiteral("total = 0")};
        int n = 0;
        while (lines.join(QLatin1Char('\n')).size() < 3000)
            lines << QStringLiteral("total += %1  # 第 %1 行").arg(n++);
        lines << QStringLiteral("print('sum', total)");
        const QString text = lines.join(QLatin1Char('\n'));
        s.repl.eval(QStringLiteral("(() => { const data = new DataTransfer(); data.setData('text/plain', %1);"
                                   "document.querySelector('#terminal textarea').dispatchEvent("
                                   "new ClipboardEvent('paste', {clipboardData: data, bubbles: true})); })()")
                        .arg(PageChannel::jsString(text)));
        QVERIFY2(terminalHasLine(s.repl, QStringLiteral("sum %1").arg(n * (n - 1) / 2)),
                 qPrintable(terminalText(s.repl).right(400)));
        QVERIFY(!terminalText(s.repl).contains(QLatin1String("Error")));
        QVERIFY(!s.board.log().contains("input dropped"));
    }

    // The placed text lands on the board byte for byte, under the name the call gives.
    void store_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        const QString program = QStringLiteral("# 小车程序\nimport Zentaro\nprint('你好，小车')\n");
        QTest::newRow("getcode, Chinese") << "getcode()"
                                          << "main2.py" << program;
        QTest::newRow("upatecode") << "upatecode(\"x.py\")"
                                   << "x.py" << program;
        QTest::newRow("empty program") << "getcode()"
                                       << "main2.py"
                                       << "";
        QTest::newRow("one byte") << "getcode()"
                                  << "main2.py"
                                  << "\n";
        QString big;
        for (int i = 0; big.size() < 40000; ++i)
            big += QStringLiteral("print('第 %1 行')\n").arg(i);
        QTest::newRow("40 KB") << "upatecode(\"big.py\")"
                               << "big.py" << big;
    }

    void store() {
        QFETCH(QString, script);
        QFETCH(QString, file);
        QFETCH(QString, text);
        BoardRepl s;
        QVERIFY(s.start());
        s.board.put(file, "old text\n");

        s.repl.placeAndCall(text, script);
        QVERIFY(transfersIdle(s.repl, 1));
        QCOMPARE(s.repl.messages, (QStringList{kConnected, kLoggedIn, kStored}));
        QCOMPARE(s.board.file(file), text.toUtf8());
        // The page's own exchange with the board stays out of the terminal, and nothing is left
        // beside the file.
        QVERIFY(!terminalText(s.repl).contains(QLatin1String("raw REPL")));
        QCOMPARE(QDir(s.board.folder()).entryList({QStringLiteral(".*part")}, QDir::Files | QDir::Hidden),
                 QStringList());
        QVERIFY(loggedIn(s.repl));
    }

    // What was stored is what Run executes.
    void storedProgramRuns() {
        BoardRepl s;
        QVERIFY(s.start());
        s.repl.placeAndCall(
            QStringLiteral("for i in range(3):\n    print('第', i + 1, '圈')\nprint('到站')\n"),
            QStringLiteral("getcode()"));
        QVERIFY(transfersIdle(s.repl, 1));
        s.repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("到站")));
        s.repl.shot(QStringLiteral("repl-connected"));
        const QStringList lines = terminalLines(s.repl);
        const int end = int(lines.indexOf(QStringLiteral("到站")));
        QCOMPARE(lines.mid(end - 3, 3), (QStringList{QStringLiteral("第 1 圈"), QStringLiteral("第 2 圈"),
                                                     QStringLiteral("第 3 圈")}));
    }

    // A program too large for the board's heap is stored whole, and Run shows the MemoryError a
    // pupil sees on the board.
    void programTooLargeForTheHeap() {
        BoardRepl s;
        QVERIFY(s.start());
        QString program;
        for (int i = 0; program.size() < 40000; ++i)
            program += QStringLiteral("print('第 %1 行')\n").arg(i);
        s.repl.placeAndCall(program, QStringLiteral("getcode()"));
        QVERIFY(transfersIdle(s.repl, 1));
        QCOMPARE(s.board.file(QStringLiteral("main2.py")), program.toUtf8());
        s.repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));
        QVERIFY2(
            PageHost::waitFor([&] { return terminalText(s.repl).contains(QLatin1String("MemoryError")); }),
            qPrintable(terminalText(s.repl).right(300)));
        QVERIFY(!terminalText(s.repl).contains(QStringLiteral("第 0 行")));
    }

    // Placements and calls back to back, as the firmware upgrade makes them: each call stores its
    // own text, in call order, each with its own report.
    void transfersInCallOrder() {
        BoardRepl s;
        QVERIFY(s.start());
        const QList<QPair<QString, QString>> calls = {
            {QStringLiteral("getcode()"), QStringLiteral("print('一')\n")},
            {QStringLiteral("upatecode(\"a.py\")"), QStringLiteral("print('二')\n")},
            {QStringLiteral("upatecode(\"b.py\")"), QStringLiteral("print('三')\n")},
            {QStringLiteral("upatecode(\"a.py\")"), QStringLiteral("print('四')\n")},
            {QStringLiteral("getcode()"), QStringLiteral("print('五')\n")},
        };
        for (const auto& call : calls) {
            s.repl.bridge.setstr(call.second);
            s.repl.pages->call(call.first);
        }
        QVERIFY(transfersIdle(s.repl, int(calls.size())));
        QCOMPARE(s.repl.messages,
                 (QStringList{kConnected, kLoggedIn, kStored, kStored, kStored, kStored, kStored}));
        QCOMPARE(s.board.file(QStringLiteral("main2.py")), QStringLiteral("print('五')\n").toUtf8());
        QCOMPARE(s.board.file(QStringLiteral("a.py")), QStringLiteral("print('四')\n").toUtf8());
        QCOMPARE(s.board.file(QStringLiteral("b.py")), QStringLiteral("print('三')\n").toUtf8());
    }

    // A store that fails says so exactly once, never also that it succeeded, and leaves the
    // program on the board as it was. A link the board dropped meanwhile is logged in again by the
    // page, and the host never hears it closed; one the user closed stays closed.
    void failedStore_data() {
        QTest::addColumn<QStringList>("boardOptions");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("linkStays");
        QTest::addColumn<int>("logins");
        QTest::newRow("no such folder") << QStringList() << "upatecode(\"lib/main2.py\")" << true << 2;
        QTest::newRow("name too long")
            << QStringList() << QStringLiteral("upatecode(\"%1.py\")").arg(QString(61, QLatin1Char('n')))
            << true << 1;
        QTest::newRow("link dropped in the put")
            << QStringList{QStringLiteral("--drop-put-after"), QStringLiteral("1500")} << "getcode()" << true
            << 2;
        QTest::newRow("link closed first") << QStringList() << "close, then getcode()" << false << 1;
    }

    void failedStore() {
        QFETCH(QStringList, boardOptions);
        QFETCH(QString, script);
        QFETCH(bool, linkStays);
        QFETCH(int, logins);
        BoardRepl s;
        QVERIFY(s.start(boardOptions));
        s.board.put(QStringLiteral("main2.py"), "print('old')\n");
        if (script.startsWith(QLatin1String("close"))) {
            s.repl.eval(QStringLiteral("qbutton('%1')").arg(s.board.url()));
            QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kDisconnected); }));
            script = QStringLiteral("getcode()");
        }

        s.repl.placeAndCall(QString(5000, QLatin1Char('#')), script);
        QVERIFY(transfersIdle(s.repl, 1));
        s.repl.sync();
        QCOMPARE(s.repl.messages.count(kFailed), 1);
        QCOMPARE(s.repl.messages.count(kStored), 0);
        if (linkStays)
            QVERIFY(PageHost::waitFor(
                [&] { return replState(s.repl).value(QStringLiteral("loggedIn")).toBool(); }));
        QCOMPARE(s.board.log().count("webrepl login"), logins);
        if (logins > 1)
            QVERIFY(terminalShows(s.repl, QStringLiteral("已重新连接并登录")));
        QCOMPARE(s.repl.messages.contains(kDisconnected), !linkStays);
        QCOMPARE(replState(s.repl).value(QStringLiteral("link")).toString(),
                 linkStays ? QStringLiteral("open") : QStringLiteral("closed"));
        QCOMPARE(s.board.file(QStringLiteral("main2.py")), QByteArray("print('old')\n"));
        QVERIFY(terminalShows(s.repl, QStringLiteral("失败")));
    }

    // A second toggle while the link is closing does not open it again: the host took the link as
    // closed once the page said so, and a link reopened behind that would be one it never knew of.
    void toggleWhileClosing() {
        BoardRepl s;
        QVERIFY(s.start());
        s.repl.eval(QStringLiteral("qbutton('%1'); qbutton('%1')").arg(s.board.url()));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kDisconnected); }));
        s.repl.sync();
        QCOMPARE(replState(s.repl).value(QStringLiteral("link")).toString(), QStringLiteral("closed"));
        QCOMPARE(s.repl.messages, (QStringList{kConnected, kLoggedIn, kDisconnected}));
        // The same toggle opens it again once it is closed.
        QVERIFY(logIn(s.repl, s.board.url()));
        QCOMPARE(s.board.log().count("webrepl login"), 2);
    }

    // A second client is turned away by the board; the first one's link and REPL go on.
    void secondSessionRejected() {
        FreshBoard board;
        QVERIFY(startServer(board));
        PageHost first(PageHost::replPage());
        PageHost second(PageHost::replPage());
        QVERIFY(first.loadKnownPage());
        QVERIFY(second.loadKnownPage());
        QVERIFY(openAndSendPassword(first, board.url()));
        QVERIFY(loggedIn(first));

        second.eval(QStringLiteral("qbutton('%1')").arg(board.url()));
        QVERIFY(PageHost::waitFor([&] { return second.messages.contains(kDisconnected); }));
        QVERIFY(terminalShows(first, QStringLiteral("Concurrent WebREPL connection from ('127.0.0.1', ")));
        QVERIFY(terminalText(first).contains(QLatin1String(") rejected")));
        QCOMPARE(first.messages, (QStringList{kConnected, kLoggedIn}));
        // The one turned away is told why.
        QCOMPARE(second.messages, (QStringList{kConnected, QStringLiteral("小车忙"), kDisconnected}));
        QCOMPARE(replState(first).value(QStringLiteral("link")).toString(), QStringLiteral("open"));
        first.eval(QStringLiteral("runcode(\"print(1+1)\")"));
        QVERIFY(terminalHasLine(first, QStringLiteral("2")));
    }

    // The end of a run is the board's word, not a prompt in the output: a program that prints a
    // prompt of its own and then sleeps has not ended; its end is reported once it has.
    void promptInTheOutputIsNoEnd() {
        BoardRepl s;
        QVERIFY(s.start());
        s.board.put(QStringLiteral("main2.py"),
                    "import time\nprint('>>> ', end='')\ntime.sleep(3)\nprint('睡醒了')\n");
        QElapsedTimer run;
        run.start();
        s.repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kRunEnded); }, 20000));
        QVERIFY2(run.elapsed() >= 3000, qPrintable(QString::number(run.elapsed())));
        QVERIFY(terminalShows(s.repl, QStringLiteral("睡醒了")));
        QCOMPARE(s.repl.messages.count(kRunEnded), 1);
        QVERIFY(!terminalText(s.repl).contains(QLatin1String("ZE")));
    }

    // While the program's timers still run after its main part has ended, it has not ended: the
    // page asks the board (the firmware's count of the program's timers and pin interrupts) while
    // the REPL waits idle, and reports the end once the count is 0. The program stands in for the
    // firmware's count here: one that is 1 for two seconds. The asking stays out of the terminal,
    // and the REPL takes the pupil's lines meanwhile.
    void timersKeepTheRunGoing() {
        BoardRepl s;
        QVERIFY(s.start());
        s.board.put(QStringLiteral("main2.py"),
                    "import time, Zentaro\n"
                    "t0 = time.ticks_ms()\n"
                    "Zentaro.alive = lambda: 1 if time.ticks_diff(time.ticks_ms(), t0) < 2000 else 0\n"
                    "print('主程序完')\n");
        QElapsedTimer run;
        run.start();
        s.repl.eval(QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")"));
        QVERIFY(terminalShows(s.repl, QStringLiteral("主程序完")));
        s.repl.view.setFocus();
        s.repl.eval(QStringLiteral("document.querySelector('#terminal textarea').focus()"));
        QTest::keyClicks(s.repl.view.focusProxy(), QStringLiteral("print(6*7)"));
        QTest::keyClick(s.repl.view.focusProxy(), Qt::Key_Return);
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("42")));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kRunEnded); }, 20000));
        QVERIFY2(run.elapsed() >= 2000, qPrintable(QString::number(run.elapsed())));
        QCOMPARE(s.repl.messages.count(kRunEnded), 1);
        const QString text = terminalText(s.repl);
        for (const char* hidden : {"ZE", "alive", "exec("})
            QVERIFY2(!text.contains(QLatin1String(hidden)), qPrintable(text));
    }

    // Bytes that are not UTF-8 on the console: the engine must fail a link whose text frame holds
    // them (the WebSocket standard says so), and the board sends its console as text frames. The
    // page logs in again by itself and says why; the host never sees the link down, and the REPL
    // (with what the program defined) goes on.
    void bytesThatAreNotUtf8() {
        BoardRepl s;
        QVERIFY(s.start());
        s.repl.eval(QStringLiteral("runcode(\"answer = 41\")"));
        s.repl.eval(QStringLiteral("runcode(\"import sys; sys.stdout.buffer.write(bytes([0xff, 0xfe]))\")"));
        QVERIFY(terminalShows(s.repl, QStringLiteral("已重新连接并登录")));
        QVERIFY(terminalText(s.repl).contains(QStringLiteral("UTF-8")));
        QVERIFY(loggedIn(s.repl));
        s.repl.eval(QStringLiteral("runcode(\"print(answer + 1)\")"));
        QVERIFY(terminalHasLine(s.repl, QStringLiteral("42")));
        QVERIFY2(!s.repl.messages.contains(kDisconnected), qPrintable(s.repl.messages.join(' ')));
        QCOMPARE(s.repl.messages.count(kConnected), 1);
        const QStringList problems = PageHost::takeConsoleProblems();
        for (const QString& p : problems)
            QVERIFY2(p.contains(QLatin1String("UTF-8")), qPrintable(p));
    }
};

QTEST_MAIN(tst_pagesrepl)
#include "tst_pagesrepl.moc"
