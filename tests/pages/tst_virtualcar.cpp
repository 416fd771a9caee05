// The virtual car page in the program's web engine against the virtual board's car endpoint: what
// a program does to the motors, LEDs and buzzer shows on the page, and what the user sets on the
// page is what the program reads. The program runs through the REPL page, logged in to the same
// board.

#include "loggedinrepl.h"
#include "pagechannel.h"
#include "pageurls.h"

#include <QTest>
#include <QUrlQuery>

namespace {

using BoardRepl = LoggedInRepl<FreshBoard>;

QUrl carPage(quint16 port) {
    QUrl url = PageUrls::carPage();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("port"), QString::number(port));
    url.setQuery(query);
    return url;
}

QString textOf(PageHost& car, const char* id) {
    return car.text(QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id)));
}

bool shows(PageHost& car, const char* id, const QString& text) {
    return PageHost::waitFor([&] { return textOf(car, id) == text; }, 10000);
}

bool lit(PageHost& car, int led) {
    return car.eval(QStringLiteral("document.getElementById('led%1').classList.contains('lit')").arg(led))
        .isTrue();
}

// The board printed this line in the REPL page's terminal.
bool programSays(BoardRepl& s, const QString& expr, const QString& line) {
    s.repl.eval(QStringLiteral("runcode(\"print('=', %1)\")").arg(expr));
    return PageHost::waitFor([&] { return terminalText(s.repl).split(QLatin1Char('\n')).contains(line); },
                             10000);
}

} // namespace

class tst_virtualcar : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void showsWhatTheProgramDoesAndSetsWhatItReads() {
        BoardRepl s;
        QVERIFY(s.start(QStringList{QStringLiteral("--state-port"), QStringLiteral("0")}));
        QVERIFY(s.board.statePort() != 0);
        PageHost car(carPage(s.board.statePort()));
        QVERIFY(car.load(QStringLiteral("!!(window.__carPage && window.__carPage.connected && "
                                        "window.__carPage.state)")));
        QVERIFY(shows(car, "out-left", QStringLiteral("停")));
        QVERIFY(!lit(car, 1));

        s.repl.eval(QStringLiteral("runcode(\"import Zentaro; Zentaro.led(1, True); Zentaro.motor(1, 60); "
                                   "Zentaro.motor(2, -40); Zentaro.buzzer(440, 4000)\")"));
        QVERIFY(shows(car, "out-buzzer", QStringLiteral("440 Hz")));
        QVERIFY(lit(car, 1));
        QVERIFY(!lit(car, 2));
        QCOMPARE(textOf(car, "out-left"), QStringLiteral("前进 60%"));
        QCOMPARE(textOf(car, "out-right"), QStringLiteral("后退 40%"));
        QCOMPARE(car.text(QStringLiteral("document.getElementById('wheel-left').dataset.speed")),
                 QStringLiteral("60"));
        // The wheels turn: the left one's tread has moved from where it started.
        QVERIFY(PageHost::waitFor([&] {
            return car
                .text(QStringLiteral("document.getElementById('tread-left').getAttribute('patternTransform') "
                                     "|| ''"))
                .startsWith(QLatin1String("translate(0 -"));
        }));
        car.shot(QStringLiteral("virtualcar"));
        QVERIFY(shows(car, "out-buzzer", QStringLiteral("静音")));
        s.repl.eval(QStringLiteral("runcode(\"Velmor.set('endReset()\\n',34)\")"));
        // The end reset switches LED 1 off last, after the motors: the car shows each change as it
        // comes, so the test waits for that one.
        QVERIFY(PageHost::waitFor([&] { return !lit(car, 1); }, 10000));
        QCOMPARE(textOf(car, "out-left"), QStringLiteral("停"));

        // The controls: each changes what the program reads.
        struct Control {
            QString script;
            QString expr;
            QString line;
        };
        const QList<Control> controls = {
            {QStringLiteral("const d = document.getElementById('distance'); d.value = '30'; "
                            "d.dispatchEvent(new Event('input'))"),
             QStringLiteral("Zentaro.distance()"), QStringLiteral("= 30.0")},
            {QStringLiteral("document.getElementById('no-obstacle-box').click()"),
             QStringLiteral("Zentaro.distance()"), QStringLiteral("= 400.0")},
            {QStringLiteral("const l = document.getElementById('light'); l.value = '900'; "
                            "l.dispatchEvent(new Event('input'))"),
             QStringLiteral("Zentaro.light()"), QStringLiteral("= 900")},
            {QStringLiteral("document.getElementById('line-left-box').click()"),
             QStringLiteral("Zentaro.line(1), Zentaro.line(2)"), QStringLiteral("= 1 0")},
            {QStringLiteral("document.getElementById('hold').click()"), QStringLiteral("Zentaro.button()"),
             QStringLiteral("= True")},
            {QStringLiteral("document.getElementById('hold').click()"), QStringLiteral("Zentaro.button()"),
             QStringLiteral("= False")},
        };
        for (const Control& c : controls) {
            const int before = car.text(QStringLiteral("String(window.__carPage.updates)")).toInt();
            car.eval(QStringLiteral("(function () { %1; })()").arg(c.script));
            // The board took it when the page hears back.
            QVERIFY2(PageHost::waitFor([&] {
                         return car.text(QStringLiteral("String(window.__carPage.updates)")).toInt() > before;
                     }),
                     qPrintable(c.script));
            QVERIFY2(programSays(s, c.expr, c.line), qPrintable(c.line));
        }
        QVERIFY(shows(car, "distance-value", QStringLiteral("没有障碍物")));
    }

    // A page opened before the board is up, or whose board went away, finds it once it is there.
    void waitsForTheBoard() {
        FreshBoard board;
        QVERIFY(startServer(board, {QStringLiteral("--state-port"), QStringLiteral("0")}));
        const quint16 port = board.statePort();
        PageHost car(carPage(port));
        QVERIFY(car.load(QStringLiteral("!!(window.__carPage && window.__carPage.connected)")));
        board.stop();
        QVERIFY(PageHost::waitFor(
            [&] { return !car.eval(QStringLiteral("window.__carPage.connected")).isTrue(); }));
        QVERIFY(textOf(car, "link-state").startsWith(QStringLiteral("未连接虚拟小车")));
        FreshBoard again;
        QVERIFY(startServer(again, {QStringLiteral("--state-port"), QString::number(port)}));
        QVERIFY(PageHost::waitFor(
            [&] { return car.eval(QStringLiteral("window.__carPage.connected")).isTrue(); }));
    }
};

QTEST_MAIN(tst_virtualcar)
#include "tst_virtualcar.moc"
