// The device flow in the program, end to end: the window on its real pages, the REPL page's link
// to the virtual board on port 8266 of a free loopback address, real files on both sides. Every script the
// window issues and every box and pause it shows go into one ordered log, so each command is checked for
// exactly what it sends and in which order, and then for what the board did with it.

#include "boardprocess.h"
#include "meconnect.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "scriptedprompts.h"
#include "startup.h"
#include "virtualcar.h"
#include "virtualcarwindow.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <optional>

namespace {

using Reply = ScriptedPrompts::Reply;
using Kind = ScriptedPrompts::Kind;

const int kWait = 30000;

// The scripts as the board expects them (the log prefixes the view they went to).
const QString kPassword = QStringLiteral("repl pawsscode(\"5807\")");
const QString kTimedOut = QStringLiteral("连接超时：小车没有回应");
const QString kLinkLost = QStringLiteral("网络断开：和小车的连接断了");
const QString kInterrupt = QStringLiteral("repl runcode(\"") + QChar(0x03) + QStringLiteral("\")");
const QString kEndReset = QStringLiteral("repl runcode(\"Velmor.set('endReset()\\n',34)\")");
const QString kRun = QStringLiteral("repl runcode(\"exec(open('./main2.py').read(),globals())\")");
const QString kStore = QStringLiteral("repl getcode()");
const QString kSyntaxCheck = QStringLiteral("editor editorhassyntaxerror()");

const QString kDownloaded = QStringLiteral("prompt 提示 下载成功");
const QString kDownloadFailed = QStringLiteral("prompt 提示 下载失败");

// LED 1 (GPIO 16) on, then a line every 100 ms for ever.
QString loopBlocks(const QString& line) {
    return QStringLiteral(
               "<xml xmlns=\"https://developers.google.com/blockly/xml\">"
               "<block type=\"zentaro_led\" x=\"20\" y=\"20\"><field name=\"N\">1</field>"
               "<field name=\"ON\">True</field><next>"
               "<block type=\"controls_whileUntil\"><field name=\"MODE\">WHILE</field>"
               "<value name=\"BOOL\"><block type=\"logic_boolean\"><field name=\"BOOL\">TRUE</field></block>"
               "</value><statement name=\"DO\">"
               "<block type=\"text_print\"><value name=\"TEXT\"><shadow type=\"text\">"
               "<field name=\"TEXT\">%1</field></shadow></value><next>"
               "<block type=\"time_sleep_ms\"><value name=\"MS\"><shadow type=\"math_number\">"
               "<field name=\"NUM\">100</field></shadow></value></block>"
               "</next></block></statement></block></next></block></xml>")
        .arg(line);
}

const QString kNoBlocks = QStringLiteral("<xml xmlns=\"https://developers.google.com/blockly/xml\"></xml>");

// LED 2 (GPIO 15) on, then a line every 100 ms for ever.
const QString kPythonLoop = QStringLiteral("import Zentaro, time\n"
                                           "Zentaro.led(2, True)\n"
                                           "while True:\n"
                                           "    print('还在跑')\n"
                                           "    time.sleep_ms(100)\n");

// LED 2 (GPIO 15) on, three Chinese lines, then it ends.
const QString kPythonProgram = QStringLiteral("# 小车程序：亮灯，问好三次\n"
                                              "import Zentaro\n"
                                              "Zentaro.led(2, True)\n"
                                              "for i in range(3):\n"
                                              "    print('你好，小车', i)\n");

QString seq(const QStringList& events) {
    return events.join(QStringLiteral(" | "));
}

QImage imageOf(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        return QImage();
    return icon.pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Through a pixmap, as the icon holds it.
QImage fileImage(const QString& path) {
    return QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
}

// An icon against the image file it should show. Both must hold a picture: a missing file and an
// empty icon give two null images, which compare equal.
#define COMPARE_ICON(icon, path)                                                                             \
    do {                                                                                                     \
        const QString file_ = (path);                                                                        \
        const QImage expected_ = fileImage(file_);                                                           \
        const QImage shown_ = imageOf(icon);                                                                 \
        QVERIFY2(!expected_.isNull(), qPrintable("no image in " + file_));                                   \
        QVERIFY2(!shown_.isNull(), "the icon holds no image");                                               \
        QCOMPARE(shown_, expected_);                                                                         \
    } while (false)

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The board on the fixed WebREPL port, as the host always dials it.
QStringList boardArgs(const QString& host, const QString& fs, const QStringList& more = {}) {
    const QStringList args{QStringLiteral("--host"),     host,
                           QStringLiteral("--port"),     QStringLiteral("8266"),
                           QStringLiteral("--udp-port"), QStringLiteral("0"),
                           QStringLiteral("--fs"),       fs};
    return args + more;
}

} // namespace

class tst_boardcontrol : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;
    // How the user answers a box, by its text; any other box is answered No at once.
    QHash<QString, std::function<Reply()>> m_answers;
    std::unique_ptr<BoardProcess> m_board;
    // The board's address: port 8266 is the only one the host dials, and 127.0.0.1:8266 may be the
    // program's own virtual board.
    QString m_host;
    int m_boards = 0; // the other boards started, each with its own folders
    std::unique_ptr<micropythongui> m_w;

    // The scripts that open and toggle the link to the board (the log prefixes the view).
    QString toggleScript() const { return QStringLiteral("repl qbutton('ws://%1:8266/')").arg(m_host); }
    QString connectScript() const { return QStringLiteral("repl qconnect('ws://%1:8266/')").arg(m_host); }

    QString boardFs() const { return m_dir.filePath(QStringLiteral("board")); }
    QByteArray boardFile(const QString& name) const { return readFile(boardFs() + QLatin1Char('/') + name); }

    int mark() const { return m_prompts.events.size(); }
    // The log from a mark on, as one line, so that a failure shows all of it.
    QString since(int from) const { return seq(m_prompts.events.mid(from)); }
    QStringList notices(int from) const {
        QStringList out;
        for (const QString& e : m_prompts.events.mid(from))
            if (e.startsWith(QStringLiteral("prompt 提示 ")))
                out << e.mid(10);
        return out;
    }
    QString noticesSince(int from) const { return seq(notices(from)); }

    QVariant js(QWebEngineView* view, const QString& script) {
        auto out = std::make_shared<std::optional<QVariant>>();
        view->page()->runJavaScript(script, [out](const QVariant& v) { *out = v; });
        if (!QTest::qWaitFor([&] { return out->has_value(); }, kWait)) {
            qWarning("no answer from the page for %s", qPrintable(script));
            return QVariant();
        }
        return **out;
    }

    QString terminal() {
        return js(m_w->browser2, QStringLiteral("window.__terminalText ? window.__terminalText() : ''"))
            .toString();
    }
    // The terminal after the last appearance of a text (all of it when the text is not there).
    QString terminalAfterLast(const QString& text) {
        const QString t = terminal();
        const int at = t.lastIndexOf(text);
        return at < 0 ? t : t.mid(at + text.size());
    }
    // Where the terminal's text ends now, the prompt line included (a run takes its place).
    int terminalMark() { return qMax(0, int(terminal().size()) - 4); }
    QString terminalSince(int mark) { return terminal().mid(mark); }
    // None of the host's plumbing shows: its Run and Stop lines, their echo, a stopped traceback.
    void verifyNoPlumbing() {
        const QString t = terminal();
        for (const char* hidden : {"exec(open", "Velmor.set", "KeyboardInterrupt"})
            QVERIFY2(!t.contains(QLatin1String(hidden)), qPrintable(t.right(1500)));
    }
    bool loggedIn() { return js(m_w->browser2, QStringLiteral("window.__replState.loggedIn")).toBool(); }

    QString boardLogSince(int from) { return QString::fromUtf8(m_board->log().mid(from)); }
    int boardMark() { return m_board->log().size(); }

    // A page message as a page sends it: written to the view's bridge from inside the page, through
    // a second client of the page's own channel transport.
    void sendPageMessage(QWebEngineView* view, MySharedObject* bridge, const QString& text) {
        QSignalSpy sent(bridge, &MySharedObject::sendmsg);
        js(view,
           QStringLiteral(
               "(function (text) {"
               "  var t = qt.webChannelTransport, keep = t.onmessage;"
               "  new QWebChannel(t, function (c) { c.objects.bridge.strValue = text; t.onmessage = keep; });"
               "})(%1)")
               .arg(PageChannel::jsString(text)));
        // get_jsmsg was connected before the spy: when the spy sees the message, the window has
        // taken it (a reaction with a box follows from the event loop).
        QVERIFY2(sent.wait(kWait), qPrintable(text));
        QCOMPARE(sent.first().first().toString(), text);
    }

    bool placeBlocks(const QString& xml) {
        m_w->myObj1->setstr(xml);
        auto r = std::make_shared<std::optional<PageResult>>();
        m_w->upperChannel()->call(QStringLiteral("Code.importxml()"), [r](const PageResult& p) { *r = p; });
        return QTest::qWaitFor([&] { return r->has_value(); }, kWait) && (*r)->isTrue();
    }

    bool connectTo(const QString& address) {
        m_w->connectwifi_emil(1, address);
        return QTest::qWaitFor([&] { return m_w->wificonnetct && loggedIn(); }, kWait);
    }

    bool disconnectBoard() {
        if (!m_w->wificonnetct)
            return true;
        m_answers[QStringLiteral("是否断开设备！")] = [] { return Reply{true, {}, {}}; };
        m_w->connetwifi();
        m_answers.remove(QStringLiteral("是否断开设备！"));
        return QTest::qWaitFor([&] { return !m_w->wificonnetct; }, kWait);
    }

    void shot(const char* name) {
        const QByteArray dir = qgetenv("BOARDCONTROL_SHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QTest::qWait(300); // only for the picture: let the views paint what they already hold
        m_w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) +
                         QLatin1String(".png"));
    }

    // The terminal shows this line in place of the traceback of a program the host stopped.
    int interrupts() { return terminal().count(QStringLiteral("程序已停止")); }

    // Waits until the program has been stopped and the board's REPL has run the end-reset after it,
    // with the outputs off: from then on nothing of the program can follow. The terminal shows one
    // line for the stop and then the prompt, none of the host's lines.
    void verifyStopped(int interruptsBefore, int logFrom, const QString& output, const QString& ledOff) {
        QTRY_VERIFY_WITH_TIMEOUT(interrupts() > interruptsBefore, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(boardLogSince(logFrom).contains(ledOff), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(terminalAfterLast(QStringLiteral("程序已停止")).trimmed(),
                                  QStringLiteral(">>>"), kWait);
        const QString after = terminalAfterLast(QStringLiteral("程序已停止"));
        QVERIFY2(!after.contains(output), qPrintable(after));
        verifyNoPlumbing();
    }

    // A program that runs on, for the commands that stop one (in Python mode).
    void downloadLoopProgram() {
        QVERIFY(m_w->codemode);
        m_w->myObj1->setstr(kPythonLoop);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(), kPythonLoop,
                                  kWait);
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(boardFile(QStringLiteral("main2.py")), kPythonLoop.toUtf8());
    }

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(boardFs()));
        // The car endpoint where run.sh puts it, so the car window finds it.
        // The car's endpoint on any free port, where the window is told to look for it.
        m_board = BoardProcess::startOnBoardPort({QStringLiteral("--udp-port"), QStringLiteral("0"),
                                                  QStringLiteral("--fs"), boardFs(),
                                                  QStringLiteral("--state-port"), QStringLiteral("0")},
                                                 &m_host);
        QVERIFY(m_board);

        m_prompts.handler = [this](const ScriptedPrompts::Asked& a) {
            const auto answer = m_answers.value(a.text);
            return answer ? answer() : Reply();
        };
        // The program's settings file of this test's own: the boards it connects to are remembered.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        m_w = std::make_unique<micropythongui>(&m_prompts);
        m_w->carport = m_board->statePort();
        connect(m_w->lowerChannel(), &PageChannel::scriptIssued, this,
                [this](const QString& s) { m_prompts.events << QStringLiteral("repl ") + s; });
        connect(m_w->upperChannel(), &PageChannel::scriptIssued, this,
                [this](const QString& s) { m_prompts.events << QStringLiteral("editor ") + s; });
        m_w->show();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->loadf && m_w->bloadf, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("typeof Code === 'object'")).toBool(),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            js(m_w->browser2, QStringLiteral("typeof window.__terminalText")).toString() ==
                QLatin1String("function"),
            kWait);
        m_prompts.events.clear();
    }

    // Before the editor page has loaded nothing may reach the board; Download still saves first.
    void commandsBeforeTheEditorPageHasLoaded_data() {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QStringList>("issued");
        QTest::newRow("run") << false << QStringList();
        QTest::newRow("download") << true << QStringList{QStringLiteral("editor Code.exportxml()")};
    }
    void commandsBeforeTheEditorPageHasLoaded() {
        QFETCH(bool, download);
        QFETCH(QStringList, issued);
        ScriptedPrompts prompts;
        micropythongui w(&prompts);
        QStringList scripts;
        connect(w.lowerChannel(), &PageChannel::scriptIssued, this,
                [&](const QString& s) { scripts << "repl " + s; });
        connect(w.upperChannel(), &PageChannel::scriptIssued, this,
                [&](const QString& s) { scripts << "editor " + s; });
        QVERIFY(!w.bloadf); // no event has been handled since the window was built
        w.actiondownload->setEnabled(true);
        if (download)
            w.downloadcode();
        else
            w.runcode();
        QCOMPARE(prompts.texts(Kind::Notice), QStringList{QStringLiteral("页面没有加载完成")});
        QCOMPARE(scripts, issued);
        QVERIFY(w.actiondownload->isEnabled());
        QVERIFY(!w.coderun);
        QCOMPARE(w.actionruncode->text(), QStringLiteral("运行"));
    }

    void connectsOnTheDialogsResult() {
        int from = mark();
        emit m_w->connectchoose->dialogSignel(0, QString());
        QCOMPARE(since(from), seq(QStringList()));
        QCOMPARE(m_w->url, QString());

        emit m_w->connectchoose->dialogSignel(1, m_host);
        QCOMPARE(m_w->url, QStringLiteral("ws://%1:8266/").arg(m_host));
        QCOMPARE(since(from), seq(QStringList{connectScript()}));
        QVERIFY(!m_w->wificonnetct); // only the page's report connects
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("正在连接 %1…").arg(m_host));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->wificonnetct, kWait);
        QVERIFY(loggedIn()); // the window counts the link up once the board has taken the password
        QCOMPARE(since(from), seq((QStringList{connectScript(), kPassword})));
        QVERIFY(m_w->actiondownload->isEnabled());
        QVERIFY(m_w->actionruncode->isEnabled());
        // Named by its address: the dialog did not know its name, and it does not answer discovery.
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("设备连接成功：") + m_host);
        QCOMPARE(m_w->actionconnet->iconText(), QStringLiteral("断开"));
        COMPARE_ICON(m_w->actionconnet->icon(), QStringLiteral("image/connect_u.png"));
        shot("connected");

        // A second report without a disconnect between: the page already has the password.
        from = mark();
        sendPageMessage(m_w->browser2, m_w->myObj, QStringLiteral("设备连接成功"));
        QCOMPARE(since(from), seq(QStringList()));
        QVERIFY(m_w->wificonnetct);
        QVERIFY(loggedIn());
    }

    // Blocks, saved to the current block file without a dialog, reach the board as main2.py.
    void downloadsBlocks() {
        m_w->blocklypath = m_dir.filePath(QStringLiteral("小车.xml"));
        QVERIFY(placeBlocks(loopBlocks(QStringLiteral("小车运行中"))));
        const QString code = js(m_w->browser, QStringLiteral("Code.getcode()")).toString();
        const QString xml = js(m_w->browser, QStringLiteral("Code.exportxml()")).toString();
        QVERIFY(code.contains(QStringLiteral("Zentaro.led(1, True)")));

        const int from = mark();
        m_w->actiondownload->trigger();
        QVERIFY(!m_w->actiondownload->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(since(from),
                 seq((QStringList{QStringLiteral("editor Code.exportxml()"),
                                  QStringLiteral("editor Code.getcode()"), kStore, kDownloaded})));
        QCOMPARE(boardFile(QStringLiteral("main2.py")), code.toUtf8());
        QCOMPARE(QTextCodec::codecForLocale()->toUnicode(readFile(m_w->blocklypath)), xml);
        shot("downloaded");
    }

    void runsAndStops() {
        int logFrom = boardMark();
        int from = mark();
        m_w->actionruncode->trigger();
        QCOMPARE(since(from), seq(QStringList{kRun}));
        QVERIFY(m_w->coderun);
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("断开运行"));
        QTRY_VERIFY_WITH_TIMEOUT(terminal().count(QStringLiteral("小车运行中")) >= 3, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(boardLogSince(logFrom).contains(QStringLiteral("pin 16 1\n")), kWait);
        shot("running");

        const int before = interrupts();
        logFrom = boardMark();
        from = mark();
        m_w->actionruncode->trigger();
        QCOMPARE(since(from), seq((QStringList{kInterrupt, QStringLiteral("pause 100"), kEndReset})));
        QVERIFY(!m_w->coderun);
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        verifyStopped(before, logFrom, QStringLiteral("小车运行中"), QStringLiteral("pin 16 0\n"));
        shot("stopped");
    }

    // A download during a run stops the program first, with the pauses between the calls.
    void downloadStopsTheRunningProgramFirst() {
        const int t = terminalMark();
        m_w->actionruncode->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).contains(QStringLiteral("小车运行中")), kWait);
        QVERIFY(placeBlocks(loopBlocks(QStringLiteral("第二版"))));
        const QString code = js(m_w->browser, QStringLiteral("Code.getcode()")).toString();

        const int before = interrupts();
        const int logFrom = boardMark();
        const int from = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(since(from), seq({QStringLiteral("editor Code.exportxml()"), kInterrupt,
                                   QStringLiteral("pause 500"), kEndReset, QStringLiteral("pause 500"),
                                   QStringLiteral("editor Code.getcode()"), kStore, kDownloaded}));
        QVERIFY(!m_w->coderun);
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        QCOMPARE(boardFile(QStringLiteral("main2.py")), code.toUtf8());
        verifyStopped(before, logFrom, QStringLiteral("小车运行中"), QStringLiteral("pin 16 0\n"));
    }

    // Run pressed during the Download's stop pause is not sent: the store is about to stop
    // whatever runs, and the button stays 运行, as the board is.
    void runPressedWhileDownloadStops() {
        const int t = terminalMark();
        m_w->actionruncode->trigger();
        // The program the download before stored.
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).contains(QStringLiteral("第二版")), kWait);
        QVERIFY(placeBlocks(loopBlocks(QStringLiteral("第三版"))));

        const int from = mark();
        bool pressed = false;
        m_prompts.onPause = [&](int) {
            if (pressed)
                return;
            pressed = true;
            QMetaObject::invokeMethod(m_w->actionruncode, "trigger", Qt::QueuedConnection);
        };
        m_w->actiondownload->trigger();
        m_prompts.onPause = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QVERIFY(pressed);
        QVERIFY2(!since(from).contains(kRun), qPrintable(since(from)));
        QVERIFY2(since(from).contains(QStringLiteral("prompt 提示 正在下载程序，下载完成后再运行")),
                 qPrintable(since(from)));
        QVERIFY(!m_w->coderun);
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        QTRY_VERIFY_WITH_TIMEOUT(js(m_w->browser2, QStringLiteral("window.__replState.atPrompt")).toBool(),
                                 kWait);
    }

    // What the editor page gives decides what is stored: nothing (the page did not answer) must not
    // wipe the board's program; the empty text is a program too.
    void downloadOutcome_data() {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<QString>("getter"); // replaces Code.getcode for this row
        QTest::addColumn<QStringList>("issued");
        QTest::addColumn<bool>("programKept");
        QTest::newRow("page gives no text")
            << loopBlocks(QStringLiteral("第三版")) << QStringLiteral("function () { return undefined; }")
            << QStringList{QStringLiteral("editor Code.exportxml()"), QStringLiteral("editor Code.getcode()"),
                           kDownloadFailed}
            << true;
        QTest::newRow("no blocks, empty program")
            << kNoBlocks << QString()
            << QStringList{QStringLiteral("editor Code.exportxml()"), QStringLiteral("editor Code.getcode()"),
                           kStore, kDownloaded}
            << false;
    }
    void downloadOutcome() {
        QFETCH(QString, blocks);
        QFETCH(QString, getter);
        QFETCH(QStringList, issued);
        QFETCH(bool, programKept);
        const QByteArray before = boardFile(QStringLiteral("main2.py"));
        QVERIFY(!before.isEmpty());
        QVERIFY(placeBlocks(blocks));
        if (!getter.isEmpty())
            js(m_w->browser,
               QStringLiteral("window.__getcode = Code.getcode; Code.getcode = %1;").arg(getter));

        // The user leaves the box open until both pages have answered a call made meanwhile.
        auto answeredWhileOpen = std::make_shared<QList<bool>>();
        auto probe = [this, answeredWhileOpen] {
            for (QWebEngineView* view : {m_w->browser, m_w->browser2})
                view->page()->runJavaScript(QStringLiteral("1"), [this, answeredWhileOpen](const QVariant&) {
                    *answeredWhileOpen << (m_prompts.open > 0);
                });
            return Reply{false, {}, [answeredWhileOpen] { return answeredWhileOpen->size() == 2; }};
        };
        m_answers[QStringLiteral("下载成功")] = probe;
        m_answers[QStringLiteral("下载失败")] = probe;
        const int from = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        m_answers.clear();
        if (!getter.isEmpty())
            js(m_w->browser, QStringLiteral("Code.getcode = window.__getcode;"));
        QCOMPARE(since(from), seq(issued));
        QTRY_COMPARE_WITH_TIMEOUT(answeredWhileOpen->size(), 2, kWait);
        QVERIFY2(!answeredWhileOpen->contains(false), "a page's answer waited until the box was closed");
        QCOMPARE(boardFile(QStringLiteral("main2.py")), programKept ? before : QByteArray());
        QVERIFY(m_w->wificonnetct);
    }

    // A store that fails on the page: the link breaks off mid-put, or the board cannot put the file
    // in place (main2.py is a folder there). The page logs in again by itself over a link the board
    // dropped, so the window stays connected either way. One box for the failure.
    void failedStore_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("folderInTheWay");
        QTest::addColumn<bool>("linkSurvives");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("link drops during the put")
            << QStringList{QStringLiteral("--drop-put-after"), QStringLiteral("100")} << false << true
            << QStringList{QStringLiteral("下载失败")};
        QTest::newRow("board cannot replace main2.py")
            << QStringList() << true << true << QStringList{QStringLiteral("下载失败")};
    }
    void failedStore() {
        QFETCH(QStringList, options);
        QFETCH(bool, folderInTheWay);
        QFETCH(bool, linkSurvives);
        QFETCH(QStringList, boxes);
        const QString fs = m_dir.filePath(QStringLiteral("board-%1").arg(++m_boards));
        QVERIFY(QDir().mkpath(fs));
        QString host;
        const auto started = BoardProcess::startOnBoardPort(
            QStringList{QStringLiteral("--udp-port"), QStringLiteral("0"), QStringLiteral("--fs"), fs} +
                options,
            &host);
        QVERIFY(started);
        BoardProcess& other = *started;
        if (folderInTheWay)
            QVERIFY(QDir(fs).mkdir(QStringLiteral("main2.py")));

        QVERIFY(disconnectBoard());
        QVERIFY(connectTo(host));
        QVERIFY(placeBlocks(loopBlocks(QStringLiteral("第四版"))));
        const int from = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(
            !notices(from).isEmpty(),
            qPrintable(since(from) + QLatin1Char('\n') + QString::fromUtf8(other.log())), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_w->wificonnetct == linkSurvives, kWait);
        QCOMPARE(m_w->actiondownload->isEnabled(), linkSurvives);
        QVERIFY(!notices(from).contains(QStringLiteral("下载成功")));
        if (linkSurvives)
            QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            js(m_w->browser2, QStringLiteral("window.__replState.messages.includes('下载失败')")).toBool(),
            kWait);
        QVERIFY(disconnectBoard());
        // No cut-off program is left behind in place of main2.py.
        QCOMPARE(QFileInfo::exists(fs + QStringLiteral("/main2.py")), folderInTheWay);
        QVERIFY(connectTo(m_host));
        // Long after every report of the page: nothing more was shown for the failure.
        QCOMPARE(notices(from),
                 boxes + (linkSurvives ? QStringList{QStringLiteral("设备已断开")} : QStringList()));
    }

    // A board given by a typed address: the status bar names it, as the board tells its name after
    // the login, with the address as it is dialled (leading zeros read as decimal); and the dialog
    // offers it again after a restart of the program (a fresh dialog on the same settings file),
    // without any password kept there.
    void namesTheBoardAndOffersItAgain() {
        const QString fs = m_dir.filePath(QStringLiteral("board-%1").arg(++m_boards));
        QVERIFY(QDir().mkpath(fs));
        QString host;
        const auto other = BoardProcess::startOnBoardPort(
            {QStringLiteral("--udp-port"), QStringLiteral("10086"), QStringLiteral("--name"),
             QStringLiteral("5号车"), QStringLiteral("--fs"), fs},
            &host);
        QVERIFY(other);
        QString typed;
        for (const QString& part : host.split(QLatin1Char('.')))
            typed += (typed.isEmpty() ? QString() : QStringLiteral(".")) +
                     part.rightJustified(3, QLatin1Char('0'));
        QVERIFY(typed != host);

        QVERIFY(disconnectBoard());
        m_w->connectchoose->openw();
        m_w->connectchoose->lineEdit->setText(typed);
        m_w->connectchoose->connectwifi->click();
        QCOMPARE(m_w->url, QStringLiteral("ws://%1:8266/").arg(host));
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("正在连接 %1…").arg(host));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->wificonnetct && loggedIn(), kWait);
        const QString named = QStringLiteral("5号车 (%1)").arg(host);
        QTRY_COMPARE_WITH_TIMEOUT(m_w->wifilabel->text(), QStringLiteral("设备连接成功：") + named, kWait);

        meconnect restarted(&m_prompts);
        restarted.openw();
        QStringList entries;
        for (int i = 0; i < restarted.comboBox->count(); ++i)
            entries << restarted.comboBox->itemText(i);
        QCOMPARE(entries.value(0), named);
        QCOMPARE(restarted.lineEdit->text(), host);
        restarted.close();
        QFile ini(m_dir.filePath(QStringLiteral("config/xiaoche/xiaoche.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray kept = ini.readAll();
        QVERIFY2(kept.contains(host.toUtf8()) && !kept.contains("5807"), kept.constData());

        QVERIFY(disconnectBoard());
        QVERIFY(connectTo(m_host));
    }

    // A board that has run the pupil's program since power-on: the login's greeting prompt proves
    // nothing, and the program prints prompts of its own. Download stops it, switches its LED off
    // and replaces it; one that swallows the interrupt makes Download fail with nothing changed.
    void downloadToABusyBoard_data() {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<bool>("stops");
        QTest::newRow("prints prompts")
            << QByteArray("import Zentaro, time\nZentaro.led(1, True)\nwhile True:\n"
                          "    print('>>> ', end='')\n    time.sleep_ms(30)\n")
            << true;
        // Every interrupt is swallowed, even two at once (the second can strike in the handler).
        QTest::newRow("swallows the interrupt")
            << QByteArray("import Zentaro, time\nZentaro.led(1, True)\ndef loop():\n    while True:\n"
                          "        try:\n            time.sleep_ms(30)\n        except KeyboardInterrupt:\n"
                          "            pass\nwhile True:\n    try:\n        loop()\n"
                          "    except KeyboardInterrupt:\n        pass\n")
            << false;
    }
    void downloadToABusyBoard() {
        QFETCH(QByteArray, program);
        QFETCH(bool, stops);
        const int n = ++m_boards;
        const QString firmware = m_dir.filePath(QStringLiteral("firmware-%1").arg(n));
        QVERIFY(QDir().mkpath(firmware));
        for (const QString& name : QDir(QStringLiteral("firmware")).entryList(QDir::Files))
            QVERIFY(QFile::copy(QStringLiteral("firmware/") + name, firmware + QLatin1Char('/') + name));
        QFile main2(firmware + QStringLiteral("/main2.py"));
        QVERIFY(main2.open(QIODevice::WriteOnly) && main2.write(program) == program.size());
        main2.close();
        const QString fs = m_dir.filePath(QStringLiteral("board-%1").arg(n));
        QVERIFY(QDir().mkpath(fs));
        QString host;
        const auto started = BoardProcess::startOnBoardPort({QStringLiteral("--udp-port"),
                                                             QStringLiteral("0"), QStringLiteral("--fs"), fs,
                                                             QStringLiteral("--firmware"), firmware},
                                                            &host);
        QVERIFY(started);
        BoardProcess& other = *started;

        QVERIFY(disconnectBoard());
        QVERIFY(connectTo(host));
        QTRY_VERIFY_WITH_TIMEOUT(other.log().contains("pin 16 1\n"), kWait);
        QVERIFY(placeBlocks(loopBlocks(QStringLiteral("新程序"))));
        const QString code = js(m_w->browser, QStringLiteral("Code.getcode()")).toString();
        const int from = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(notices(from), QStringList{stops ? QStringLiteral("下载成功") : QStringLiteral("下载失败")});
        QVERIFY(m_w->wificonnetct);
        QVERIFY(loggedIn());
        const QByteArray log = other.log();
        if (stops) {
            QCOMPARE(readFile(fs + QStringLiteral("/main2.py")), code.toUtf8());
            QVERIFY2(log.lastIndexOf("pin 16 0\n") > log.indexOf("pin 16 1\n"), log.right(2000).constData());
            // Run and Stop work on the new program.
            const int t = terminalMark();
            m_w->actionruncode->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).contains(QStringLiteral("新程序")), kWait);
            m_w->actionruncode->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).contains(QStringLiteral("程序已停止")), kWait);
        } else {
            QCOMPARE(readFile(fs + QStringLiteral("/main2.py")), program);
            QVERIFY2(!log.contains("file put"), log.constData());
        }
        QVERIFY2(!log.contains("input dropped"), log.constData());
        QVERIFY(disconnectBoard());
        QVERIFY(connectTo(m_host));
    }

    // An IPv6 address goes into the link address in brackets.
    void connectsToAnIpv6Address() {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
        probe.close();
        const QString fs = m_dir.filePath(QStringLiteral("board-v6"));
        QVERIFY(QDir().mkpath(fs));
        BoardProcess other(boardArgs(QStringLiteral("::1"), fs));
        QVERIFY2(other.start(), qPrintable(other.error()));

        QVERIFY(disconnectBoard());
        const int from = mark();
        QVERIFY(connectTo(QStringLiteral("::1")));
        QCOMPARE(m_w->url, QStringLiteral("ws://[::1]:8266/"));
        QCOMPARE(since(from), seq({QStringLiteral("repl qconnect('ws://[::1]:8266/')"), kPassword}));
        QVERIFY(other.log().contains("webrepl login ::1:"));

        QVERIFY(disconnectBoard());
        QVERIFY(connectTo(m_host));
    }

    // The same from the Python editor, with Chinese in the program text.
    void downloadsAndRunsPythonText() {
        m_answers[QStringLiteral("是否切换模式？")] = [] { return Reply{true, {}, {}}; };
        m_w->pythoncode();
        m_answers.clear();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->codemode, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("typeof editorgetcode")).toString() ==
                                     QLatin1String("function"),
                                 kWait);
        m_w->codepath = m_dir.filePath(QStringLiteral("小车.py"));
        m_w->myObj1->setstr(kPythonProgram);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(),
                                  kPythonProgram, kWait);

        int from = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(since(from),
                 seq((QStringList{kSyntaxCheck, QStringLiteral("editor editorgetcode()"),
                                  QStringLiteral("editor editorgetcode()"), kStore, kDownloaded})));
        QCOMPARE(boardFile(QStringLiteral("main2.py")), kPythonProgram.toUtf8());
        QCOMPARE(QTextCodec::codecForLocale()->toUnicode(readFile(m_w->codepath)), kPythonProgram);

        const int logFrom = boardMark();
        int t = terminalMark();
        from = mark();
        m_w->actionruncode->trigger();
        QVERIFY(m_w->coderun);
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).contains(QStringLiteral("你好，小车 2")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(boardLogSince(logFrom).contains(QStringLiteral("pin 15 1\n")), kWait);
        // The program ends by itself: Run is Run again, as after a Stop, with nothing sent and no box.
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->coderun, kWait);
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        QVERIFY(m_w->actionruncode->isEnabled());
        QCOMPARE(since(from), seq(QStringList{kRun}));
        QCOMPARE(terminalSince(t).count(QStringLiteral("你好，小车")), 3);
        QVERIFY(terminalSince(t).trimmed().endsWith(QStringLiteral("你好，小车 2\n>>>")));
        verifyNoPlumbing();
        shot("ended");
        // The next press runs it again; no stop sequence is owed.
        t = terminalMark();
        from = mark();
        m_w->actionruncode->trigger();
        QCOMPARE(since(from), seq(QStringList{kRun}));
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).contains(QStringLiteral("你好，小车 2")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->coderun, kWait);
        QCOMPARE(since(from), seq(QStringList{kRun}));
    }

    // A program the editor marks as wrong: the pupil is asked first. No sends nothing and saves
    // nothing; Yes downloads it as it is, and the board has the broken program.
    void downloadAsksAboutSyntaxErrors_data() {
        QTest::addColumn<bool>("anyway");
        QTest::newRow("No: nothing is sent") << false;
        QTest::newRow("Yes: downloaded as it is") << true;
    }

    void downloadAsksAboutSyntaxErrors() {
        QFETCH(bool, anyway);
        QVERIFY(m_w->codemode && m_w->wificonnetct);
        const QString broken = QStringLiteral("# 少了冒号\nfor i in range(3)\n    print(i)\n");
        m_w->myObj1->setstr(broken);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(), broken,
                                  kWait);
        const QByteArray before = boardFile(QStringLiteral("main2.py"));
        const QByteArray savedBefore = readFile(m_w->codepath);
        QVERIFY(before != broken.toUtf8());

        const QString question = QStringLiteral("代码里有语法错误，仍然下载吗？");
        bool disabledWhileAsked = false;
        m_answers[question] = [&] {
            disabledWhileAsked = !m_w->actiondownload->isEnabled();
            return Reply{anyway, {}, {}};
        };
        const int from = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        m_answers.remove(question);
        QVERIFY(disabledWhileAsked);
        const QString asked = QStringLiteral("prompt 提示 ") + question;
        if (anyway) {
            QCOMPARE(since(from),
                     seq((QStringList{kSyntaxCheck, asked, QStringLiteral("editor editorgetcode()"),
                                      QStringLiteral("editor editorgetcode()"), kStore, kDownloaded})));
            QCOMPARE(boardFile(QStringLiteral("main2.py")), broken.toUtf8());
        } else {
            QCOMPARE(since(from), seq((QStringList{kSyntaxCheck, asked})));
            QCOMPARE(boardFile(QStringLiteral("main2.py")), before);
            QCOMPARE(readFile(m_w->codepath), savedBefore);
        }

        // A correct program goes without a question; the tests after this one run it.
        m_w->myObj1->setstr(kPythonProgram);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(),
                                  kPythonProgram, kWait);
        const int again = mark();
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(since(again),
                 seq((QStringList{kSyntaxCheck, QStringLiteral("editor editorgetcode()"),
                                  QStringLiteral("editor editorgetcode()"), kStore, kDownloaded})));
        QCOMPARE(boardFile(QStringLiteral("main2.py")), kPythonProgram.toUtf8());
    }

    // The board dies in the middle of a Download (its process is killed while most of a large
    // program is still on its way): one box says the Download failed and why, the window shows the
    // link down while it is open, nothing the user reads carries a WebSocket close code, and the
    // progress never claimed the whole file.
    void boardDiesMidDownload() {
        QVERIFY(m_w->codemode);
        const QString fs = m_dir.filePath(QStringLiteral("board-%1").arg(++m_boards));
        QVERIFY(QDir().mkpath(fs));
        QString host;
        const auto other = BoardProcess::startOnBoardPort(
            {QStringLiteral("--udp-port"), QStringLiteral("0"), QStringLiteral("--fs"), fs,
             QStringLiteral("--pace"), QStringLiteral("esp8266")},
            &host);
        QVERIFY(other);
        QVERIFY(disconnectBoard());
        QVERIFY(connectTo(host));

        // About 5 s of writing at the board's pace.
        QString program = QStringLiteral("# 很长的程序\n");
        for (int i = 0; program.size() < 120000; ++i)
            program += QStringLiteral("x%1 = %1  # 一行又一行，让程序足够长\n").arg(i);
        m_w->myObj1->setstr(program);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(), program,
                                  kWait);
        // Every progress text the REPL page shows.
        js(m_w->browser2,
           QStringLiteral("window.__progressShown = [];"
                          "new MutationObserver(function () {"
                          "  window.__progressShown.push(document.getElementById('transfer').textContent);"
                          "}).observe(document.getElementById('transfer'),"
                          "  {childList: true, characterData: true, subtree: true});"));
        const int t = terminalMark();
        const int from = mark();
        QStringList during;
        const QString box = QStringLiteral("下载失败，") + kLinkLost;
        m_answers[box] = [this, &during] {
            during << m_w->wifilabel->text() << m_w->actionconnet->iconText()
                   << (m_w->actiondownload->isEnabled() ? QStringLiteral("download")
                                                        : QStringLiteral("no download"))
                   << (m_w->wificonnetct ? QStringLiteral("up") : QStringLiteral("down"));
            return Reply{};
        };
        m_w->actiondownload->trigger();
        // All of it has left the page, and the board is still writing.
        QTRY_VERIFY_WITH_TIMEOUT(
            js(m_w->browser2, QStringLiteral("window.__replState.transfer.phase === '写入' && "
                                             "window.__replState.transfer.fraction >= 0.99"))
                .toBool(),
            kWait);
        QVERIFY(other->log().contains("file put"));
        other->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!during.isEmpty(), kWait);
        m_answers.clear();
        QCOMPARE(during, (QStringList{QStringLiteral("设备连接断开"), QStringLiteral("连接"),
                                      QStringLiteral("no download"), QStringLiteral("down")}));
        QVERIFY(!m_w->wificonnetct);

        // Long after every report of the page: nothing more was shown.
        QVERIFY(connectTo(m_host));
        QCOMPARE(notices(from), QStringList{box});
        const QString terminalText = terminalSince(t);
        for (const QString& shown : notices(from) + QStringList{terminalText})
            for (const char* code : {"1006", "代码"})
                QVERIFY2(!shown.contains(QString::fromUtf8(code)), qPrintable(shown));
        const QStringList progress =
            js(m_w->browser2, QStringLiteral("window.__progressShown")).toStringList();
        QVERIFY2(progress.filter(QStringLiteral("写入")).size() > 0,
                 qPrintable(progress.join(QLatin1Char('|'))));
        QVERIFY2(progress.filter(QStringLiteral("100%")).isEmpty(),
                 qPrintable(progress.join(QLatin1Char('|'))));
    }

    void disconnects() {
        downloadLoopProgram();
        // No: nothing is sent, nothing changes.
        m_answers[QStringLiteral("是否断开设备！")] = [] { return Reply{false, {}, {}}; };
        int from = mark();
        m_w->actionconnet->trigger();
        QCOMPARE(since(from), seq(QStringList{QStringLiteral("prompt 警告 是否断开设备！")}));
        QVERIFY(m_w->wificonnetct);
        QVERIFY(loggedIn());

        // Yes while a program runs: the stop for a disconnect, then the link toggle.
        const int t = terminalMark();
        m_w->actionruncode->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).count(QStringLiteral("还在跑")) >= 2, kWait);
        m_answers[QStringLiteral("是否断开设备！")] = [] { return Reply{true, {}, {}}; };
        from = mark();
        m_w->actionconnet->trigger();
        QCOMPARE(since(from), seq((QStringList{QStringLiteral("prompt 警告 是否断开设备！"), kInterrupt,
                                               kEndReset, QStringLiteral("pause 500"), toggleScript()})));
        QVERIFY(m_w->wificonnetct); // until the page reports the link down
        QVERIFY(!m_w->coderun);
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->wificonnetct, kWait);
        m_answers.clear();
        QCOMPARE(noticesSince(from), seq(QStringList{QStringLiteral("设备已断开")}));
        QVERIFY(!m_w->actiondownload->isEnabled());
        QVERIFY(!m_w->actionruncode->isEnabled());
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("设备连接断开"));
        QCOMPARE(m_w->actionconnet->iconText(), QStringLiteral("连接"));
        COMPARE_ICON(m_w->actionconnet->icon(), QStringLiteral("image/interrupt_u.png"));
        shot("disconnected");
    }

    // A program whose timer switches a motor on every 100 ms: the command that ends the program
    // leaves the car still, though on the board neither a Ctrl-C nor switching the motor off stops
    // the timer. For Stop its main part runs on (so Stop is offered); else it has ended at once.
    // "board": the program was started without the window's Run, as the board starts it at power-on.
    void timerProgramLeavesTheCarStill_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("byRun");
        QTest::newRow("stop") << "stop" << true;
        QTest::newRow("download") << "download" << true;
        QTest::newRow("download, started by the board") << "download" << false;
        QTest::newRow("disconnect") << "disconnect" << true;
        QTest::newRow("disconnect, started by the board") << "disconnect" << false;
    }
    void timerProgramLeavesTheCarStill() {
        QFETCH(QString, command);
        QFETCH(bool, byRun);
        if (!m_w->wificonnetct)
            QVERIFY(connectTo(m_host));
        if (!m_w->codemode) {
            m_answers[QStringLiteral("是否切换模式？")] = [] { return Reply{true, {}, {}}; };
            m_w->pythoncode();
            m_answers.clear();
            QTRY_VERIFY_WITH_TIMEOUT(m_w->codemode, kWait);
            QTRY_VERIFY_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("typeof editorgetcode")).toString() ==
                                         QLatin1String("function"),
                                     kWait);
        }
        QString program =
            QStringLiteral("# 定时器每 100 毫秒开一次左电机\n"
                           "import Zentaro, machine, time\n"
                           "Zentaro.led(1, True)\n"
                           "def tick(t):\n"
                           "    Zentaro.motor(1, 60)\n"
                           "timer = machine.Timer(-1)\n"
                           "timer.init(period=100, mode=machine.Timer.PERIODIC, callback=tick)\n");
        if (command == QLatin1String("stop"))
            program += QStringLiteral("while True:\n    time.sleep_ms(100)\n");
        m_w->myObj1->setstr(program);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(), program,
                                  kWait);
        m_w->actiondownload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
        QCOMPARE(boardFile(QStringLiteral("main2.py")), program.toUtf8());
        QCOMPARE(m_board->motors(), qMakePair(0, 0));

        if (byRun)
            m_w->actionruncode->trigger();
        else
            m_w->lowerChannel()->call(QStringLiteral("runcode(\"exec(open('main2.py').read(),globals())\")"));
        QTRY_COMPARE_WITH_TIMEOUT(m_board->motors(), qMakePair(60, 0), kWait);
        if (!byRun)
            QVERIFY(!m_w->coderun);

        const int logFrom = boardMark();
        const int from = mark();
        if (command == QLatin1String("stop")) {
            QVERIFY(m_w->coderun);
            m_w->actionruncode->trigger();
            QCOMPARE(since(from), seq((QStringList{kInterrupt, QStringLiteral("pause 100"), kEndReset})));
            // The end reset has run when LED 1, which it switches last, is off.
            QTRY_VERIFY_WITH_TIMEOUT(boardLogSince(logFrom).contains(QStringLiteral("pin 16 0\n")), kWait);
        } else if (command == QLatin1String("download")) {
            m_w->myObj1->setstr(kPythonProgram);
            m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
            QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(),
                                      kPythonProgram, kWait);
            m_w->actiondownload->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(m_w->actiondownload->isEnabled(), kWait);
            QCOMPARE(notices(from), QStringList{QStringLiteral("下载成功")});
            QCOMPARE(boardFile(QStringLiteral("main2.py")), kPythonProgram.toUtf8());
        } else {
            QVERIFY(disconnectBoard());
            QVERIFY2(since(from).contains(kEndReset), qPrintable(since(from)));
        }
        // A second on, the timer would have switched the motor on ten times.
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < 1000) {
            QCOMPARE(m_board->motors(), qMakePair(0, 0));
            QTest::qWait(50);
        }
        if (m_w->wificonnetct) {
            QVERIFY2(!m_w->coderun, qPrintable(since(from)));
            QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        }
        // The tests after this one run the endless program that was on the board before.
        QFile f(boardFs() + QStringLiteral("/main2.py"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write(kPythonLoop.toUtf8()) == kPythonLoop.toUtf8().size());
    }

    // "runcode" from a page: refused while disconnected, Run and Stop while connected, from the
    // editor view as from the REPL view.
    void runcodeFromAPage() {
        QVERIFY(!m_w->wificonnetct);
        int from = mark();
        sendPageMessage(m_w->browser, m_w->myObj1, QStringLiteral("runcode"));
        QTRY_COMPARE_WITH_TIMEOUT(
            since(from), seq(QStringList{QStringLiteral("prompt 提示 设备连接断开，无法运行")}), kWait);
        QVERIFY(!m_w->coderun);

        QVERIFY(connectTo(m_host));
        from = mark();
        sendPageMessage(m_w->browser, m_w->myObj1, QStringLiteral("runcode"));
        const int t = terminalMark();
        QTRY_COMPARE_WITH_TIMEOUT(since(from), seq(QStringList{kRun}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).count(QStringLiteral("还在跑")) >= 2, kWait);
        from = mark();
        sendPageMessage(m_w->browser2, m_w->myObj, QStringLiteral("runcode"));
        QTRY_COMPARE_WITH_TIMEOUT(since(from), seq({kInterrupt, QStringLiteral("pause 100"), kEndReset}),
                                  kWait);
    }

    // Disconnect asked for again while the link is still closing: the link stays closed, and the
    // window and the page agree that it is.
    void secondDisconnectWhileClosing() {
        QVERIFY(m_w->wificonnetct);
        const int logFrom = boardMark();
        const int from = mark();
        m_answers[QStringLiteral("是否断开设备！")] = [] { return Reply{true, {}, {}}; };
        m_w->connetwifi();
        m_w->connetwifi();
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->wificonnetct, kWait);
        m_answers.clear();
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser2, QStringLiteral("window.__replState.link")).toString(),
                                  QStringLiteral("closed"), kWait);
        QVERIFY(!m_w->wificonnetct);
        QCOMPARE(notices(from), QStringList{QStringLiteral("设备已断开")});
        QVERIFY2(!boardLogSince(logFrom).contains(QStringLiteral("webrepl connect")),
                 qPrintable(boardLogSince(logFrom)));
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("设备连接断开"));
        QVERIFY(!m_w->actiondownload->isEnabled());
        QVERIFY(connectTo(m_host));
    }

    // While the box about a closed link is open, the window already shows the link down.
    void showsTheLinkDownWhileItsBoxIsOpen() {
        QVERIFY(m_w->wificonnetct);
        const int from = mark();
        m_answers[QStringLiteral("是否断开设备！")] = [] { return Reply{true, {}, {}}; };
        QStringList during;
        m_answers[QStringLiteral("设备已断开")] = [this, &during] {
            during << (m_w->wificonnetct ? QStringLiteral("up") : QStringLiteral("down"))
                   << m_w->wifilabel->text() << m_w->actionconnet->iconText()
                   << (m_w->actionruncode->isEnabled() ? QStringLiteral("run") : QStringLiteral("no run"));
            return Reply{};
        };
        m_w->connetwifi();
        QTRY_VERIFY_WITH_TIMEOUT(!during.isEmpty(), kWait);
        m_answers.clear();
        QCOMPARE(during, (QStringList{QStringLiteral("down"), QStringLiteral("设备连接断开"),
                                      QStringLiteral("连接"), QStringLiteral("no run")}));
        QCOMPARE(notices(from), QStringList{QStringLiteral("设备已断开")});
        QVERIFY(connectTo(m_host));
    }

    // A board that takes the connection and never answers, before or after the WebSocket upgrade:
    // Run is not offered without a login, a Connect meanwhile replaces the attempt, and left alone
    // it is given up within 15 s with one box naming the reason, the window showing the link down
    // while that box is open. The next Connect to a good board works at the first try.
    void givesUpALinkThatCannotBeMade_data() {
        QTest::addColumn<bool>("upgrades");
        QTest::newRow("silent TCP") << false;
        QTest::newRow("silent WebSocket") << true;
    }
    void givesUpALinkThatCannotBeMade() {
        QFETCH(bool, upgrades);
        QVERIFY(disconnectBoard());
        QTcpServer tcp;
        QWebSocketServer wss(QStringLiteral("silent"), QWebSocketServer::NonSecureMode);
        int accepted = 0;
        connect(&tcp, &QTcpServer::newConnection, this, [&] {
            while (tcp.hasPendingConnections())
                tcp.nextPendingConnection()->setParent(&tcp), ++accepted;
        });
        connect(&wss, &QWebSocketServer::newConnection, this, [&] {
            while (wss.hasPendingConnections())
                wss.nextPendingConnection()->setParent(&wss), ++accepted;
        });
        // The host dials port 8266 only: a loopback address no board uses.
        QString host;
        for (const char* candidate : {"127.0.0.91", "127.0.0.92", "127.0.0.93", "127.0.0.94"}) {
            const QHostAddress a{QLatin1String(candidate)};
            if (upgrades ? wss.listen(a, 8266) : tcp.listen(a, 8266)) {
                host = QLatin1String(candidate);
                break;
            }
        }
        QVERIFY2(!host.isEmpty(), "no loopback address with port 8266 free");

        const int logFrom = boardMark();
        int from = mark();
        m_w->connectwifi_emil(1, host);
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("正在连接 %1…").arg(host));
        QTRY_VERIFY_WITH_TIMEOUT(accepted == 1, kWait);
        if (upgrades)
            QTRY_VERIFY_WITH_TIMEOUT(since(from).contains(QStringLiteral("pawsscode")), kWait);
        QVERIFY(!m_w->actionruncode->isEnabled());
        QVERIFY(!m_w->actiondownload->isEnabled());
        QVERIFY(connectTo(m_host));
        QCOMPARE(notices(from), QStringList());
        QCOMPARE(boardLogSince(logFrom).count(QStringLiteral("webrepl connect")), 1);
        QVERIFY(disconnectBoard());

        from = mark();
        QStringList during;
        m_answers[kTimedOut] = [this, &during] {
            during << m_w->wifilabel->text() << m_w->actionconnet->iconText();
            return Reply{};
        };
        QElapsedTimer clock;
        clock.start();
        m_w->connectwifi_emil(1, host);
        QTRY_VERIFY_WITH_TIMEOUT(!during.isEmpty(), 20000);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        m_answers.clear();
        QCOMPARE(during, (QStringList{QStringLiteral("设备连接断开"), QStringLiteral("连接")}));
        QCOMPARE(notices(from), QStringList{kTimedOut});
        QVERIFY(!m_w->wificonnetct);

        from = mark();
        QVERIFY(connectTo(m_host));
        QCOMPARE(notices(from), QStringList());
    }

    // Only a board on this computer can be the virtual one with a car to show.
    void boardOnThisComputer_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        QTest::newRow("127.0.0.1") << "ws://127.0.0.1:8266/" << true;
        QTest::newRow("other loopback address") << "ws://127.0.0.82:8266/" << true;
        QTest::newRow("IPv6 loopback") << "ws://[::1]:8266/" << true;
        QTest::newRow("localhost") << "ws://LocalHost:8266/" << true;
        QTest::newRow("board on the network") << "ws://192.168.1.23:8266/" << false;
        QTest::newRow("IPv6 link-local") << "ws://[fe80::1]:8266/" << false;
        QTest::newRow("host name") << "ws://robot.local:8266/" << false;
        QTest::newRow("none chosen yet") << "" << false;
    }
    void boardOnThisComputer() {
        QFETCH(QString, url);
        QTEST(VirtualCar::isOnThisComputer(url), "local");
    }

    // Connected to the virtual board, the window "虚拟小车" shows its car beside the main window;
    // what the program does shows there, and the user can close it and open it again from the
    // toolbar.
    void showsTheVirtualCar() {
        if (!m_w->wificonnetct)
            QVERIFY(connectTo(m_host));
        QVERIFY(m_w->actioncar->isVisible());
        QVERIFY(m_w->carwindow);
        QVERIFY(m_w->carwindow->isVisible());
        QVERIFY(m_w->carwindow->isWindow());
        QCOMPARE(m_w->carwindow->windowTitle(), QStringLiteral("虚拟小车"));
        QWebEngineView* car = m_w->carwindow->view();
        QTRY_VERIFY_WITH_TIMEOUT(
            js(car, QStringLiteral("!!(window.__carPage && window.__carPage.connected)")).toBool(), kWait);
        const QString led2 = QStringLiteral("document.getElementById('led2').classList.contains('lit')");
        QVERIFY(!js(car, led2).toBool());
        m_w->lowerChannel()->call(QStringLiteral("runcode(\"import Zentaro; Zentaro.led(2, True)\")"));
        QTRY_VERIFY_WITH_TIMEOUT(js(car, led2).toBool(), kWait);

        m_w->carwindow->close();
        QVERIFY(!m_w->carwindow->isVisible());
        QVERIFY(m_w->actioncar->isVisible());
        m_w->actioncar->trigger();
        QVERIFY(m_w->carwindow->isVisible());
        m_w->lowerChannel()->call(QStringLiteral("runcode(\"Zentaro.led(2, False)\")"));
        QTRY_VERIFY_WITH_TIMEOUT(!js(car, led2).toBool(), kWait);
    }

    // The board goes away by itself: the page's report alone disconnects the window.
    void linkDropsByItself() {
        QVERIFY(m_w->wificonnetct);
        m_w->actionruncode->trigger();
        QVERIFY(m_w->coderun);
        const int from = mark();
        m_board->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->wificonnetct, kWait);
        QCOMPARE(since(from), seq(QStringList{QStringLiteral("prompt 提示 ") + kLinkLost}));
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("设备连接断开"));
        QCOMPARE(m_w->actionconnet->iconText(), QStringLiteral("连接"));
        QVERIFY(!m_w->actiondownload->isEnabled());
        QVERIFY(!m_w->actionruncode->isEnabled());
        QCOMPARE(m_w->actionruncode->text(), QStringLiteral("运行"));
        QVERIFY(!m_w->coderun);

        // The board is back: Run runs at once, no stop sequence is owed from before.
        m_board = BoardProcess::startOnBoardPort(
            {QStringLiteral("--udp-port"), QStringLiteral("0"), QStringLiteral("--fs"), boardFs()}, &m_host);
        QVERIFY(m_board);
        QVERIFY(connectTo(m_host));
        const int again = mark();
        const int t = terminalMark();
        m_w->actionruncode->trigger();
        QCOMPARE(since(again), seq(QStringList{kRun}));
        QTRY_VERIFY_WITH_TIMEOUT(terminalSince(t).count(QStringLiteral("还在跑")) >= 2, kWait);
    }

    void closingWhileConnectedClosesTheLink() {
        QVERIFY(m_w->wificonnetct);
        const int logFrom = boardMark();
        m_answers[QStringLiteral("确认退出软件吗?")] = [] { return Reply{true, {}, {}}; };
        const int from = mark();
        QVERIFY(m_w->close());
        // After Yes the editor's text is read, to find out whether anything is left unsaved.
        QCOMPARE(since(from), seq((QStringList{QStringLiteral("prompt 提示 确认退出软件吗?"),
                                               QStringLiteral("editor editorgetcode()"), toggleScript()})));
        // The car's window goes with the main window.
        QVERIFY(!m_w->carwindow || !m_w->carwindow->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(boardLogSince(logFrom).contains(QStringLiteral("webrepl close")), kWait);
    }

    void cleanupTestCase() {
        m_w.reset();
        m_board.reset();
    }
};

QTEST_MAIN(tst_boardcontrol)
#include "tst_boardcontrol.moc"
