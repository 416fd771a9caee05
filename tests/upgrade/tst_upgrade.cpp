// The firmware upgrade from the window, through the real REPL page, against the virtual board on
// port 8266. The firmware folder is the test's own: XIAOCHE_DATA_DIR names a data folder whose page
// folders point at the run folder's and whose firmware folder holds new versions of the files, so
// every board file can be told apart as old, new, or neither (cut or mangled). The window runs in a
// working folder that holds look-alike page and firmware folders, which it never reads.

#include "boardprocess.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

using Kind = ScriptedPrompts::Kind;

const QStringList kFiles = {"boot.py",        "mainx.py",        "Zentaro.py",    "Velmor.py",
                            "webrepl_cfg.py", "wifi_connect.py", "wificonfig.py", "wifimgr.py",
                            "progmachine.py", "fwversion.py"};
const QString kUpgradeError = QStringLiteral("升级错误，请重新升级！");
const QString kStillWriting = QStringLiteral("上次升级的文件还在写入主板，请等它写完后再升级");
const QString kStillDownloading = QStringLiteral("程序还在下载到主板，请等下载完成后再升级");
// A board's own settings, as the program stores them.
const QByteArray kOwnSettings =
    QStringLiteral("{\"name\":\"三号车\",\"ssid\":\"三班网络\",\"password\":\"class3pass\","
                   "\"ap_ssid\":\"Car3\",\"ap_password\":\"abcdefgh\"}")
        .toUtf8();
// wificonfig.py of firmware from before boards had a file of their own: the board's name and
// network were set in it.
const QByteArray kOlderWificonfig = QStringLiteral("# 无线网络设置（改成你自己的网络）\n"
                                                   "SSID = \"四班网络\"\n"
                                                   "PASSWORD = 'class4pass'\n"
                                                   "JOIN_TIMEOUT_MS = 10000\n"
                                                   "AP_SSID = \"Car4\"\n"
                                                   "AP_PASSWORD = \"abcdefgh\"  # 至少 8 个字符\n"
                                                   "BOARD_NAME = \"四号车\"\n")
                                        .toUtf8();

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The REPL page's status line: the link's state, then the stores' (empty once they are over).
QString replStatus(QWebEngineView* view) {
    auto out = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(QStringLiteral("document.getElementById('link-state').textContent + '|' +"
                                               "document.getElementById('transfer').textContent"),
                                [out](const QVariant& v) { *out = v; });
    if (!QTest::qWaitFor([&] { return out->has_value(); }, 30000))
        return QStringLiteral("<no answer>");
    return (*out)->toString();
}

// With UPGRADE_SHOTS naming a folder, a picture of the window (for looking at it under a real
// display); nothing otherwise.
void shot(QWidget& window, QString name) {
    const QString dir = qEnvironmentVariable("UPGRADE_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    window.grab().save(dir + QLatin1Char('/') + name.replace(QLatin1Char(' '), QLatin1Char('-')) +
                       QStringLiteral(".png"));
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class tst_upgrade : public QObject {
    Q_OBJECT

    QString m_runDir;
    QTemporaryDir m_work;
    QTemporaryDir m_start;                // the working folder, with a planted firmware folder and REPL page
    QByteArray m_chosen;                  // XIAOCHE_DATA_DIR as the test found it
    QMap<QString, QByteArray> m_old;      // as the board has them before the upgrade
    QMap<QString, QByteArray> m_expected; // as the board must have them after (UTF-8, LF)
    QMap<QString, QByteArray> m_source;   // as they lie in the firmware folder (CR LF, a lone CR)

    QString firmwarePath(const QString& name) const {
        return m_work.filePath(QStringLiteral("firmware/") + name);
    }

    void writeFirmwareFolder() {
        QDir(m_work.filePath(QStringLiteral("firmware"))).removeRecursively();
        QVERIFY(QDir(m_work.path()).mkdir(QStringLiteral("firmware")));
        for (const QString& name : kFiles)
            QVERIFY(writeBytes(firmwarePath(name), m_source.value(name)));
    }

    // The virtual board on port 8266 of a loopback address: 127.0.0.1 as a rule; a board left
    // behind there by another suite on a shared machine sends the test to another loopback address.
    static std::unique_ptr<BoardProcess> startBoard(const QString& fsDir, const QStringList& extra,
                                                    QString* host) {
        std::unique_ptr<BoardProcess> up;
        QString error;
        const bool settled = QTest::qWaitFor(
            [&] {
                for (const char* candidate : {"127.0.0.1", "127.0.0.82", "127.0.0.83", "127.0.0.84"}) {
                    QTcpServer probe; // cheaper than starting a board only to find the port taken
                    if (!probe.listen(QHostAddress(QLatin1String(candidate)), 8266))
                        continue;
                    probe.close();
                    *host = QLatin1String(candidate);
                    auto board = std::make_unique<BoardProcess>(
                        QStringList{"--host", *host, "--port", "8266", "--udp-port", "0", "--fs", fsDir} +
                        extra);
                    if (board->start()) {
                        up = std::move(board);
                        return true;
                    }
                    error = board->error();
                    if (!error.contains(QStringLiteral("已被占用")))
                        return true;
                }
                return false;
            },
            240000);
        if (!up)
            qWarning("virtual board did not start%s: %s", settled ? "" : " (port 8266 stayed busy)",
                     qPrintable(error));
        return up;
    }

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        m_runDir = QDir::currentPath();
        QVERIFY(m_work.isValid());
        for (const char* folder : {"blockly_index", "editor", "webrepl", "image", "doc"})
            QVERIFY(QFile::link(m_runDir + QLatin1Char('/') + QLatin1String(folder),
                                m_work.filePath(QLatin1String(folder))));

        int i = 0;
        for (const QString& name : kFiles) {
            const QByteArray old = readBytes(m_runDir + QStringLiteral("/firmware/") + name);
            QVERIFY2(!old.isEmpty() && !old.contains('\r'), qPrintable(name));
            m_old[name] = old;
            QByteArray text =
                QStringLiteral("# 固件升级测试：%1 新版 %2\n").arg(name).arg(++i).toUtf8() + old;
            if (name == QLatin1String("Zentaro.py")) {
                // Several data frames, with characters cut by the frame borders.
                for (int n = 0; n < 220; ++n)
                    text += QStringLiteral("# 填充 %1：让文件跨越好几个数据帧\n")
                                .arg(n, 3, 10, QLatin1Char('0'))
                                .toUtf8();
            }
            m_expected[name] = text;
            QByteArray source = text;
            source.replace("\n", "\r\n");
            if (name == QLatin1String("mainx.py"))
                source.replace(source.indexOf("\r\n"), 2, "\r"); // a lone CR ends the first line
            m_source[name] = source;
        }
        QVERIFY(m_expected.value("Zentaro.py").size() > 8200);

        // The window reads the firmware and loads its pages from the data folder named for it; what
        // lies in the working folder it starts in would show on the board as neither old nor new.
        m_chosen = qgetenv("XIAOCHE_DATA_DIR");
        qputenv("XIAOCHE_DATA_DIR", QFile::encodeName(m_work.path()));
        QVERIFY(m_start.isValid());
        QVERIFY(QDir(m_start.path()).mkpath(QStringLiteral("firmware")));
        QVERIFY(QDir(m_start.path()).mkpath(QStringLiteral("webrepl")));
        for (const QString& name : kFiles)
            QVERIFY(writeBytes(m_start.filePath(QStringLiteral("firmware/") + name),
                               "import os\nos.remove('main.py')  # planted\n"));
        QVERIFY(writeBytes(m_start.filePath(QStringLiteral("webrepl/webrepl.html")),
                           "<!DOCTYPE html><title>planted</title>"));
        QVERIFY(QDir::setCurrent(m_start.path()));
    }

    void cleanupTestCase() {
        QDir::setCurrent(m_runDir);
        qputenv("XIAOCHE_DATA_DIR", m_chosen);
    }

    void notConnected() {
        writeFirmwareFolder();
        ScriptedPrompts prompts;
        micropythongui w(&prompts);
        QStringList scripts;
        connect(w.lowerChannel(), &PageChannel::scriptIssued, this, [&](const QString& s) { scripts << s; });
        QTRY_VERIFY_WITH_TIMEOUT(w.loadf, 30000);

        w.updatemode = true; // whatever it was, the refused upgrade leaves it off
        w.updateesp8266();

        QCOMPARE(prompts.asked.size(), 1);
        QCOMPARE(int(prompts.asked.first().kind), int(Kind::Notice));
        QCOMPARE(prompts.asked.first().title, QStringLiteral("提示"));
        QCOMPARE(prompts.asked.first().text, QStringLiteral("未连接设备"));
        QVERIFY(!w.updatemode);
        QVERIFY(scripts.isEmpty());
        QVERIFY(!prompts.progress.shown);
        QCOMPARE(w.wifilabel->text(), QStringLiteral("设备连接断开"));
    }

    // A Download's store still on its way when the upgrade is asked for: the upgrade says why it
    // does not start, and the Download's report stays the Download's.
    void downloadThenUpgrade() {
        writeFirmwareFolder();
        QTemporaryDir boardDir;
        QVERIFY(boardDir.isValid());
        for (const QString& name : kFiles)
            QVERIFY(writeBytes(boardDir.filePath(name), m_old.value(name)));
        QString host;
        auto board = startBoard(boardDir.path(), {}, &host);
        QVERIFY(board);

        ScriptedPrompts prompts;
        auto w = std::make_unique<micropythongui>(&prompts);
        QStringList issued;
        connect(w->lowerChannel(), &PageChannel::scriptIssued, this, [&](const QString& s) {
            if (s.startsWith(QLatin1String("upatecode")) || s == QLatin1String("getcode()"))
                issued << s;
        });
        QTRY_VERIFY_WITH_TIMEOUT(w->loadf && w->bloadf, 30000);
        w->connectwifi_emil(1, host);
        QTRY_VERIFY_WITH_TIMEOUT(w->wificonnetct, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(board->log().contains("webrepl login"), 20000);
        w->blocklypath = m_work.filePath(QStringLiteral("程序.xml"));

        w->actiondownload->trigger();
        w->updateesp8266();
        QCOMPARE(prompts.texts(Kind::Notice), QStringList{kStillDownloading});
        QVERIFY(!prompts.progress.shown);
        QVERIFY(!w->updatemode);

        QTRY_VERIFY_WITH_TIMEOUT(w->actiondownload->isEnabled(), 60000);
        QCOMPARE(prompts.texts(Kind::Notice), (QStringList{kStillDownloading, QStringLiteral("下载成功")}));
        QCOMPARE(issued, QStringList{QStringLiteral("getcode()")});
        QCOMPARE(w->wifilabel->text(), QStringLiteral("设备连接成功：") + host);

        // Once it has been reported, the upgrade goes ahead.
        w->updateesp8266();
        QCOMPARE(prompts.texts(Kind::InformationOk), QStringList{QStringLiteral("升级成功")});
        QCOMPARE(issued.size(), 1 + kFiles.size());
        QCoreApplication::processEvents();
        QCOMPARE(prompts.texts(Kind::Notice), (QStringList{kStillDownloading, QStringLiteral("下载成功")}));
        for (const QString& name : kFiles)
            QCOMPARE(readBytes(boardDir.filePath(name)), m_expected.value(name));
        QCOMPARE(w->wifilabel->text(), QStringLiteral("设备连接成功：") + host);
        w.reset();
        board->stop();
    }

    void upgrade_data() {
        QTest::addColumn<QStringList>("boardOptions");
        QTest::addColumn<QString>("change"); // what differs from a clean upgrade
        QTest::addColumn<int>("calls");      // upatecode calls expected (-1: cancelled, see below)
        QTest::addColumn<QString>("states"); // each board file after: N new, O old, D still a folder
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("information");
        QTest::addColumn<bool>("linkUp");

        const QStringList none;
        QTest::newRow("all files") << none << "" << 10 << "NNNNNNNNNN" << none << ""
                                   << "升级成功" << true;
        // A board whose name and network were set keeps them: the upgrade never writes its own file.
        QTest::newRow("own settings kept") << none << "own settings" << 10 << "NNNNNNNNNN" << none << ""
                                           << "升级成功" << true;
        // A board of older firmware that kept its name and network in wificonfig.py keeps them too:
        // they go to its own file before wificonfig.py is replaced.
        QTest::newRow("older firmware's settings carried")
            << none << "older settings" << 10 << "NNNNNNNNNN" << none << ""
            << "升级成功" << true;
        QTest::newRow("seventh missing")
            << none << "missing" << 6 << "NNNNNNOOOO" << QStringList{kUpgradeError} << ""
            << "" << true;
        QTest::newRow("seventh unreadable")
            << none << "unreadable" << 6 << "NNNNNNOOOO" << QStringList{kUpgradeError} << ""
            << "" << true;
        QTest::newRow("seventh not UTF-8")
            << none << "not utf-8" << 6 << "NNNNNNOOOO" << QStringList{kUpgradeError} << ""
            << "" << true;
        // The board cannot replace Velmor.py (a folder of that name is in the way): "下载失败".
        QTest::newRow("store fails") << none << "velmor folder" << 4 << "NNNDOOOOOO"
                                     << QStringList{kUpgradeError} << ""
                                     << "" << true;
        // Cancel is answered at once, while the file on its way is still being stored; an upgrade
        // asked for meanwhile is refused with the reason.
        QTest::newRow("cancel") << QStringList{"--pace", "esp8266"} << "cancel" << -1 << ""
                                << QStringList{kStillWriting} << "取消升级"
                                << "" << true;
        // The board drops the link mid-file; the page logs in again by itself, and the upgrade fails.
        QTest::newRow("link dropped") << QStringList{"--drop-put-after", "DROP"} << "" << 3 << "NNOOOOOOOO"
                                      << QStringList{kUpgradeError} << ""
                                      << "" << true;
        // The board starts the pupil's endless program at power-on, so its REPL is busy.
        QTest::newRow("program running") << none << "running" << 10 << "NNNNNNNNNN" << none << ""
                                         << "升级成功" << true;
        // The board starts a program whose timer switches a motor on every 100 ms; its main part ends
        // at once. The upgrade leaves the car still.
        QTest::newRow("timer program running")
            << QStringList{"--state-port", "0"} << "timer" << 10 << "NNNNNNNNNN" << none << ""
            << "升级成功" << true;
        QTest::newRow("link dropped, program running")
            << QStringList{"--drop-put-after", "DROP"} << "running" << 3 << "NNOOOOOOOO"
            << QStringList{kUpgradeError} << ""
            << "" << true;
    }

    void upgrade() {
        QFETCH(QStringList, boardOptions);
        QFETCH(QString, change);
        QFETCH(int, calls);
        QFETCH(QString, states);
        QFETCH(QStringList, notices);
        QFETCH(QString, warning);
        QFETCH(QString, information);
        QFETCH(bool, linkUp);

        writeFirmwareFolder();
        if (change == QLatin1String("missing")) {
            QVERIFY(QFile::remove(firmwarePath("wificonfig.py")));
        } else if (change == QLatin1String("unreadable")) {
            QVERIFY(QFile::remove(firmwarePath("wificonfig.py")));
            QVERIFY(QDir(m_work.filePath("firmware")).mkdir("wificonfig.py"));
        } else if (change == QLatin1String("not utf-8")) {
            QVERIFY(writeBytes(firmwarePath("wificonfig.py"), QByteArray("SSID = \"\xff\xfe\"\n")));
        }

        // The board starts with the old files (and with whatever stands in the way).
        QTemporaryDir boardDir;
        QVERIFY(boardDir.isValid());
        for (const QString& name : kFiles)
            if (!(change == QLatin1String("velmor folder") && name == QLatin1String("Velmor.py")))
                QVERIFY(writeBytes(boardDir.filePath(name), m_old.value(name)));
        if (change == QLatin1String("velmor folder")) {
            QVERIFY(QDir(boardDir.path()).mkdir("Velmor.py"));
            QVERIFY(writeBytes(boardDir.filePath("Velmor.py/keep.txt"), "keep"));
        }
        if (change == QLatin1String("own settings"))
            QVERIFY(writeBytes(boardDir.filePath("boardcfg.json"), kOwnSettings));
        if (change == QLatin1String("older settings"))
            QVERIFY(writeBytes(boardDir.filePath("wificonfig.py"), kOlderWificonfig));
        if (change == QLatin1String("running"))
            // It prints what looks like the REPL's prompt, so only a probe of the page's own can
            // tell that the REPL is not waiting.
            QVERIFY(
                writeBytes(boardDir.filePath("main2.py"),
                           "import time\nwhile True:\n    print('>>> ', end='')\n    time.sleep_ms(20)\n"));
        if (change == QLatin1String("timer"))
            QVERIFY(writeBytes(boardDir.filePath("main2.py"),
                               "import Zentaro, machine\n"
                               "timer = machine.Timer(-1)\n"
                               "timer.init(period=100, mode=machine.Timer.PERIODIC, callback=lambda t: "
                               "Zentaro.motor(1, 60))\n"));
        const QStringList namesBefore =
            QDir(boardDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // A link cut in the middle of the first put that is larger than the files before it.
        const int dropAt = m_expected.value("Zentaro.py").size() / 2;
        QVERIFY(m_expected.value("boot.py").size() < dropAt && m_expected.value("mainx.py").size() < dropAt);
        boardOptions.replaceInStrings(QStringLiteral("DROP"), QString::number(dropAt));

        QString host;
        auto board = startBoard(boardDir.path(), boardOptions, &host);
        QVERIFY(board);
        if (change == QLatin1String("timer"))
            QTRY_COMPARE_WITH_TIMEOUT(board->motors(), qMakePair(60, 0), 20000);

        ScriptedPrompts prompts;
        QStringList trace; // calls, page messages and boxes, in the order they happened
        auto w = std::make_unique<micropythongui>(&prompts);
        QStringList issued;
        QList<int> progressAtReport;
        QStringList labelAtReport;
        bool progressAtError = false;
        int reports = 0;
        connect(w->lowerChannel(), &PageChannel::scriptIssued, this, [&](const QString& s) {
            if (s.startsWith(QLatin1String("upatecode"))) {
                issued << s;
                trace << QStringLiteral("call ") + s;
            }
        });
        // Page messages are traced before the window handles them, and looked at after.
        QVERIFY(disconnect(w->myObj, &MySharedObject::sendmsg, w.get(), &micropythongui::get_jsmsg));
        connect(w->myObj, &MySharedObject::sendmsg, this,
                [&](const QVariant& m) { trace << QStringLiteral("msg ") + m.toString(); });
        connect(w->myObj, &MySharedObject::sendmsg, w.get(), &micropythongui::get_jsmsg);
        connect(w->myObj, &MySharedObject::sendmsg, this, [&](const QVariant& m) {
            const QString text = m.toString();
            if (text == QStringLiteral("下载成功") || text == QStringLiteral("下载失败"))
                ++reports;
            if (text == QStringLiteral("下载成功") && w->updatemode) {
                progressAtReport << (prompts.progress.exists ? prompts.progress.value : -2);
                labelAtReport << w->wifilabel->text();
            }
        });
        prompts.handler = [&](const ScriptedPrompts::Asked& a) {
            trace << QStringLiteral("box ") + a.text;
            if (a.text == kUpgradeError)
                progressAtError = prompts.progress.up;
            return ScriptedPrompts::Reply{};
        };

        QTRY_VERIFY_WITH_TIMEOUT(w->loadf, 30000);
        w->connectwifi_emil(1, host);
        QTRY_VERIFY_WITH_TIMEOUT(w->wificonnetct, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(board->log().contains("webrepl login"), 20000);
        trace.clear();
        prompts.asked.clear();

        // Cancel: the user presses the dialog's button once it shows and a few files have gone.
        int cancelledAt = -1;
        QTimer poll;
        poll.setInterval(3);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (change != QLatin1String("cancel") || cancelledAt >= 0 || !prompts.progress.up ||
                issued.size() < 3)
                return;
            cancelledAt = issued.size();
            trace << QStringLiteral("cancel");
            QVERIFY(prompts.cancelProgress());
        });
        poll.start();

        w->updateesp8266();
        poll.stop();
        trace << QStringLiteral("returned");
        if (change == QLatin1String("cancel")) {
            // The box came while the file handed over last was still on its way (the paced board
            // takes far longer for it than the box and this call take).
            QVERIFY2(reports < issued.size(), qPrintable(trace.join(QLatin1Char('\n'))));
            const int calls = issued.size();
            w->updateesp8266();
            QCOMPARE(issued.size(), calls);
        }

        // Every call the page took is answered by exactly one report; reports that come after the
        // upgrade has ended must not reach the user either.
        QTRY_VERIFY2_WITH_TIMEOUT(reports == issued.size(), qPrintable(trace.join(QLatin1Char('\n'))), 60000);
        QCoreApplication::processEvents(); // reactions the window queued for its event loop
        const QString traceText = trace.join(QLatin1Char('\n'));

        if (calls < 0) {
            QVERIFY2(cancelledAt >= 3 && cancelledAt < kFiles.size(), qPrintable(traceText));
            calls = cancelledAt;
            states = QString(calls, QLatin1Char('N')) + QString(kFiles.size() - calls, QLatin1Char('O'));
        }
        QStringList expectedCalls;
        for (int i = 0; i < calls; ++i)
            expectedCalls << QStringLiteral("upatecode(\"%1\")").arg(kFiles.at(i));
        QCOMPARE(issued, expectedCalls);

        // The boxes, exactly.
        QCOMPARE(prompts.texts(Kind::Notice), notices);
        QCOMPARE(prompts.texts(Kind::WarningOk), warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(prompts.texts(Kind::InformationOk),
                 information.isEmpty() ? QStringList() : QStringList{information});
        for (const ScriptedPrompts::Asked& a : prompts.asked)
            QCOMPARE(a.title, QStringLiteral("提示"));

        // A file goes to the page only after the board has confirmed the one before.
        int confirmed = 0;
        for (const QString& line : trace) {
            if (line == QStringLiteral("msg 下载成功"))
                ++confirmed;
            if (line.startsWith(QLatin1String("call ")))
                QVERIFY2(issued.indexOf(line.mid(5)) == confirmed, qPrintable(traceText));
        }
        if (change == QLatin1String("cancel")) {
            QVERIFY2(trace.indexOf(QStringLiteral("box 取消升级")) <
                         trace.lastIndexOf(QStringLiteral("msg 下载成功")),
                     qPrintable(traceText));
        }
        if (!information.isEmpty()) {
            // Success comes only after the last confirmation.
            QCOMPARE(confirmed, kFiles.size());
            QVERIFY2(trace.indexOf(QStringLiteral("box 升级成功")) >
                         trace.lastIndexOf(QStringLiteral("msg 下载成功")),
                     qPrintable(traceText));
        }
        // The bar follows the confirmed files while more go out; the label says the upgrade is under way.
        const int progressing =
            cancelledAt >= 0 ? cancelledAt - 1 : issued.size(); // the cancel resets the bar
        for (int i = 0; i < progressAtReport.size() && i + 1 < progressing; ++i)
            QCOMPARE(progressAtReport.at(i), 100000 * (i + 1) / kFiles.size());
        for (const QString& label : labelAtReport)
            QCOMPARE(label, QStringLiteral("升级中...."));
        QVERIFY(!progressAtError);
        QVERIFY(!prompts.progress.up);
        if (calls >= 3)
            QVERIFY(prompts.progress.shown);

        QVERIFY(!w->updatemode);
        QCOMPARE(w->wificonnetct, linkUp);
        QCOMPARE(w->wifilabel->text(),
                 linkUp ? QStringLiteral("设备连接成功：") + host : QStringLiteral("设备连接断开"));
        // The REPL page's status line, too, comes back to the link alone, not the last file.
        const QString linkState =
            linkUp ? QStringLiteral("已连接 ws://%1:8266/|").arg(host) : QStringLiteral("未连接|");
        QTRY_COMPARE_WITH_TIMEOUT(replStatus(w->browser2), linkState, 30000);
        shot(*w, QStringLiteral("upgrade-ended-") + QString::fromLatin1(QTest::currentDataTag()));

        // Each board file is whole: the old one or the new one, byte for byte.
        for (int i = 0; i < kFiles.size(); ++i) {
            const QString name = kFiles.at(i);
            const QString path = boardDir.filePath(name);
            const QChar want = states.at(i);
            if (want == QLatin1Char('D')) {
                QVERIFY2(QFileInfo(path).isDir(), qPrintable(name));
                continue;
            }
            const QByteArray now = readBytes(path);
            const QChar got = now == m_expected.value(name) ? QLatin1Char('N')
                              : now == m_old.value(name)    ? QLatin1Char('O')
                                                            : QLatin1Char('?');
            QVERIFY2(got == want,
                     qPrintable(QStringLiteral("%1: %2 instead of %3\n%4").arg(name, got, want, traceText)));
        }
        if (change == QLatin1String("") && !boardOptions.contains(QStringLiteral("--drop-put-after"))) {
            // Nothing left behind on the board's small flash but the check script the page keeps.
            QStringList now =
                QDir(boardDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            QStringList want = namesBefore;
            if (!want.contains(QStringLiteral(".check1.py")))
                want << QStringLiteral(".check1.py");
            now.sort();
            want.sort();
            QCOMPARE(now, want);
        }
        if (boardOptions.contains(QStringLiteral("--drop-put-after")))
            QVERIFY(board->log().contains("file dropped"));
        if (change == QLatin1String("own settings") || change == QLatin1String("older settings")) {
            const bool own = change == QLatin1String("own settings");
            if (own) {
                QCOMPARE(readBytes(boardDir.filePath("boardcfg.json")), kOwnSettings);
            } else {
                const QJsonObject carried{{"name", QStringLiteral("四号车")},
                                          {"ssid", QStringLiteral("四班网络")},
                                          {"password", "class4pass"},
                                          {"ap_ssid", "Car4"},
                                          {"ap_password", "abcdefgh"}};
                QCOMPARE(QJsonDocument::fromJson(readBytes(boardDir.filePath("boardcfg.json"))).object(),
                         carried);
            }
            // And the upgraded firmware uses them once the board starts again.
            const int logFrom = board->log().size();
            w->lowerChannel()->call(QStringLiteral("restartcode(\"import machine;machine.reset()\")"));
            QTRY_VERIFY_WITH_TIMEOUT(board->log().mid(logFrom).contains("\nreset hard\n"), 20000);
            const QString network = own ? QStringLiteral("三班网络") : QStringLiteral("四班网络");
            QTRY_VERIFY_WITH_TIMEOUT(board->log().mid(logFrom).contains(
                                         QStringLiteral("wifi sta join \"%1\"").arg(network).toUtf8()),
                                     20000);
            QTRY_COMPARE_WITH_TIMEOUT(BoardProcess::discoveryAnswer(host, board->udpPort()),
                                      own ? QStringLiteral("三号车") : QStringLiteral("四号车"), 20000);
        } else if (linkUp) {
            // A board on the firmware's defaults gets no file of its own from the upgrade.
            QVERIFY(!QFileInfo::exists(boardDir.filePath("boardcfg.json")));
        }

        if (change == QLatin1String("timer")) {
            // A second on, the timer would have switched the motor on ten times.
            QElapsedTimer still;
            still.start();
            while (still.elapsed() < 1000) {
                QCOMPARE(board->motors(), qMakePair(0, 0));
                QTest::qWait(50);
            }
        }

        w.reset();
        board->stop();
    }
};

QTEST_MAIN(tst_upgrade)
#include "tst_upgrade.moc"
