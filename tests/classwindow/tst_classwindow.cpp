// The window 全班小车 with six virtual boards of an older firmware, each with its own folder, name
// and address (port 8266 of 127.0.0.101 to 127.0.0.106). The scan is the program's own; only the
// networks it looks at are replaced: six 192.168 networks, whose broadcast addresses lead to the
// six boards' discovery sockets. The links, stores and stops are the class page's, on the real
// WebREPL protocol. The main window is the real one, its editor holds the program to download.

#include "boardprocess.h"
#include "buildsettings.h"
#include "classwindow.h"
#include "datafolders.h"
#include "micropythongui.h"
#include "pagechannel.h"
#include "pagehost.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <optional>

namespace {

constexpr int kBoards = 6;
const int kWait = 120000;
using Reply = ScriptedPrompts::Reply;
using Kind = ScriptedPrompts::Kind;

QString boardAddress(int i) {
    return QStringLiteral("127.0.0.%1").arg(101 + i);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A program that keeps the car's left motor on from a timer, and runs on.
const QString kMotorProgram =
    QStringLiteral("import Zentaro, machine, time\n"
                   "def tick(t):\n"
                   "    Zentaro.motor(1, 60)\n"
                   "timer = machine.Timer(-1)\n"
                   "timer.init(period=100, mode=machine.Timer.PERIODIC, callback=tick)\n"
                   "while True:\n"
                   "    time.sleep_ms(50)\n");

// A UDP port free on every board's address.
quint16 freeUdpPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 60000));
        bool free = true;
        for (int i = 0; i < kBoards && free; ++i) {
            QUdpSocket s;
            free = s.bind(QHostAddress(boardAddress(i)), port);
        }
        if (free)
            return port;
    }
    return 0;
}

} // namespace

class tst_classwindow : public QObject {
    Q_OBJECT

    ScriptedPrompts m_prompts;
    QTemporaryDir m_dir;
    QString m_oldFirmware;
    quint16 m_udpPort = 0;
    std::unique_ptr<BoardProcess> m_boards[kBoards];
    QStringList m_arguments[kBoards];
    QString m_folders[kBoards];
    std::unique_ptr<micropythongui> m_w;
    ClassWindow* m_class = nullptr;
    int m_confirms = 0;

    QTableWidget* table() { return m_class->table(); }
    QString cell(int row, int column) {
        QTableWidgetItem* item = table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    int rowOf(int board) {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (cell(row, ClassWindow::Address) == boardAddress(board))
                return row;
        return -1;
    }
    void press(const char* name) {
        auto* b = m_class->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY(b);
        QVERIFY(b->isEnabled());
        b->click();
    }
    // Runs an action from its button, answers its one question Yes and waits for it to end.
    void runAction(const char* button) {
        QSignalSpy finished(m_class, &ClassWindow::actionFinished);
        const int confirms = m_confirms;
        press(button);
        QTRY_COMPARE_WITH_TIMEOUT(m_confirms, confirms + 1, 10000);
        QVERIFY(finished.wait(kWait) || finished.count() > 0);
    }
    QString boardFile(int board, const QString& name) {
        return QString::fromUtf8(readFile(m_folders[board] + QLatin1Char('/') + name));
    }
    QString editorCode() {
        QString text;
        bool done = false;
        m_w->upperChannel()->call(QStringLiteral("editorgetcode()"), [&](const PageResult& r) {
            text = r.textOrEmpty();
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, 5000) ? text : QStringLiteral("<no answer>");
    }
    int connects(int board) { return m_boards[board]->log().count("webrepl connect"); }
    QJsonObject boardSettings(int board) {
        return QJsonDocument::fromJson(readFile(m_folders[board] + "/boardcfg.json")).object();
    }
    // The board starts again with a connection password of its own in its settings, as the 小车设置
    // dialog leaves it.
    void givePassword(int board, const QString& password) {
        m_boards[board]->stop();
        QJsonObject own = boardSettings(board);
        own.insert(QStringLiteral("webrepl_password"), password);
        QFile f(m_folders[board] + "/boardcfg.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(own).toJson(QJsonDocument::Compact));
        f.close();
        m_boards[board] = std::make_unique<BoardProcess>(m_arguments[board]);
        QVERIFY2(m_boards[board]->start(), qPrintable(m_boards[board]->error()));
        QCOMPARE(BoardProcess::webreplLogin(boardAddress(board), password), QStringLiteral("connected"));
    }
    // Answers the window's questions: Yes, and this password when it asks for one.
    void answerPasswords(const QString* typed) {
        m_prompts.handler = [this, typed](const ScriptedPrompts::Asked& a) {
            if (a.kind == Kind::Confirm && a.title == QStringLiteral("全班小车"))
                ++m_confirms;
            if (a.kind == Kind::Password)
                return Reply{false, *typed, {}};
            return Reply{true, {}, {}};
        };
    }

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        QVERIFY(m_dir.isValid());
        // An older firmware: every upgrade file differs from the program's.
        const QString current = DataFolders::locate(QStringLiteral("firmware"));
        m_oldFirmware = m_dir.filePath(QStringLiteral("old-firmware"));
        QVERIFY(QDir().mkpath(m_oldFirmware));
        for (const QString& name : QDir(current).entryList(QDir::Files)) {
            QByteArray bytes = readFile(current + QLatin1Char('/') + name);
            if (name == QLatin1String("fwversion.py"))
                bytes = "VERSION = \"2025.6.1\"\n";
            if (name.endsWith(QLatin1String(".py")))
                bytes += "\n# an older firmware\n";
            QFile out(m_oldFirmware + QLatin1Char('/') + name);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        }
        m_udpPort = freeUdpPort();
        QVERIFY(m_udpPort);
        for (int i = 0; i < kBoards; ++i) {
            m_folders[i] = m_dir.filePath(QStringLiteral("board%1").arg(i));
            m_arguments[i] = QStringList{"--host",       boardAddress(i),
                                         "--port",       "8266",
                                         "--udp-port",   QString::number(m_udpPort),
                                         "--state-port", "0",
                                         "--fs",         m_folders[i],
                                         "--firmware",   m_oldFirmware,
                                         "--pace",       "esp8266",
                                         "--name",       QStringLiteral("小车%1").arg(QChar(u'A' + i))};
            m_boards[i] = std::make_unique<BoardProcess>(m_arguments[i]);
            QVERIFY2(m_boards[i]->start(), qPrintable(m_boards[i]->error()));
        }

        m_prompts.handler = [this](const ScriptedPrompts::Asked& a) {
            if (a.kind == Kind::Confirm && a.title == QStringLiteral("全班小车"))
                ++m_confirms;
            return Reply{true, {}, {}};
        };
        m_w = std::make_unique<micropythongui>(&m_prompts);
        // Six networks of this computer, one board on each.
        DiscoveryNetwork network;
        network.localAddresses = [] {
            QStringList out;
            for (int i = 0; i < kBoards; ++i)
                out << QStringLiteral("192.168.%1.2").arg(201 + i);
            return out;
        };
        const quint16 port = m_udpPort;
        network.route = [port](const QHostAddress& to) {
            const int net = to.toString().section(QLatin1Char('.'), 2, 2).toInt() - 201;
            return DatagramTarget{QHostAddress(boardAddress(net)), port};
        };
        network.replyPort = m_udpPort;
        m_w->setClassDiscovery(network);
        QTRY_VERIFY_WITH_TIMEOUT(m_w->loadf && m_w->bloadf, kWait);
    }

    void cleanupTestCase() {
        if (m_class && m_class->actionRunning())
            m_class->close();
        m_w.reset();
        for (auto& b : m_boards)
            if (b)
                b->stop();
    }

    // The toolbar opens the window; it lists every board with its name and address, and since each
    // says an older version than the program's firmware, each needs an upgrade.
    void listsEveryBoard() {
        QVERIFY(m_w->actionclass);
        m_w->actionclass->trigger();
        m_class = m_w->classwindow;
        QVERIFY(m_class && m_class->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(table()->rowCount(), kBoards, 20000);
        for (int i = 0; i < kBoards; ++i) {
            const int row = rowOf(i);
            QVERIFY2(row >= 0, qPrintable(boardAddress(i)));
            QCOMPARE(cell(row, ClassWindow::Name), QStringLiteral("小车%1").arg(QChar(u'A' + i)));
            QVERIFY2(cell(row, ClassWindow::Version).contains(QStringLiteral("需要升级")),
                     qPrintable(cell(row, ClassWindow::Version)));
            QCOMPARE(cell(row, ClassWindow::State), QStringLiteral("空闲"));
        }
    }

    // 全选 + 升级固件: every firmware file on every board byte for byte, each board keeps its name.
    void upgradesEveryBoard() {
        // The first board's older firmware keeps its name and network in wificonfig.py itself.
        QVERIFY(QFile::remove(m_folders[0] + "/boardcfg.json"));
        {
            QFile old(m_folders[0] + "/wificonfig.py");
            QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write(
                QStringLiteral("SSID = \"四班网络\"\nPASSWORD = \"class4pass\"\nJOIN_TIMEOUT_MS = 10000\n"
                               "AP_SSID = \"Car4\"\nAP_PASSWORD = \"abcdefgh\"\nBOARD_NAME = \"小车A\"\n")
                    .toUtf8());
        }
        press("selectall");
        runAction("upgrade");
        const QString current = DataFolders::locate(QStringLiteral("firmware"));
        for (int i = 0; i < kBoards; ++i) {
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
            for (const QString& name : BuildSettings::upgradeFiles())
                QVERIFY2(readFile(m_folders[i] + QLatin1Char('/') + name) ==
                             readFile(current + QLatin1Char('/') + name),
                         qPrintable(QStringLiteral("%1 on board %2").arg(name).arg(i)));
            const QJsonObject own =
                QJsonDocument::fromJson(readFile(m_folders[i] + "/boardcfg.json")).object();
            QCOMPARE(own.value(QStringLiteral("name")).toString(),
                     QStringLiteral("小车%1").arg(QChar(u'A' + i)));
            if (i == 0)
                QCOMPARE(own.value(QStringLiteral("ssid")).toString(), QStringLiteral("四班网络"));
        }
        // Restarted with the new firmware, every board answers the search again under its name.
        for (int i = 0; i < kBoards; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(BoardProcess::discoveryAnswer(boardAddress(i), m_udpPort),
                                      QStringLiteral("小车%1").arg(QChar(u'A' + i)), kWait);
    }

    // 下载程序 puts the editor's program on every board as main2.py, except on a board a pupil is
    // connected to, which is left alone and says so; 重试失败的 then reruns that board only.
    void downloadsLeavingABusyBoardAlone() {
        m_prompts.handler = [this](const ScriptedPrompts::Asked& a) {
            if (a.kind == Kind::Confirm && a.title == QStringLiteral("全班小车"))
                ++m_confirms;
            return Reply{true, {}, {}};
        };
        m_w->pythoncode();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->codemode, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_w->bloadf, kWait);
        m_w->myObj1->setstr(kMotorProgram);
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(editorCode(), kMotorProgram, kWait);

        // A pupil's REPL page logged in to the third board.
        constexpr int busy = 2;
        PageHost pupil(PageHost::replPage());
        QVERIFY(pupil.loadKnownPage());
        pupil.eval(QStringLiteral("qbutton('ws://%1:8266/')").arg(boardAddress(busy)));
        QTRY_COMPARE_WITH_TIMEOUT(replState(pupil).value(QStringLiteral("link")).toString(),
                                  QStringLiteral("open"), kWait);
        pupil.eval(
            QStringLiteral("pawsscode(%1)").arg(PageChannel::jsString(BuildSettings::webreplPassword())));
        QTRY_VERIFY_WITH_TIMEOUT(replState(pupil).value(QStringLiteral("loggedIn")).toBool(), kWait);

        press("selectall");
        runAction("download");
        for (int i = 0; i < kBoards; ++i) {
            if (i == busy) {
                QVERIFY2(
                    cell(rowOf(i), ClassWindow::Result).startsWith(QStringLiteral("失败：正被其他电脑连接")),
                    qPrintable(cell(rowOf(i), ClassWindow::Result)));
                QCOMPARE(boardFile(i, QStringLiteral("main2.py")), QStringLiteral("<missing>"));
            } else {
                QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
                QCOMPARE(boardFile(i, QStringLiteral("main2.py")), kMotorProgram);
            }
        }
        // The pupil is still connected.
        QVERIFY(replState(pupil).value(QStringLiteral("loggedIn")).toBool());

        pupil.eval(QStringLiteral("qbutton('')"));
        QTRY_COMPARE_WITH_TIMEOUT(replState(pupil).value(QStringLiteral("link")).toString(),
                                  QStringLiteral("closed"), kWait);
        int before[kBoards];
        for (int i = 0; i < kBoards; ++i)
            before[i] = connects(i);
        runAction("retry");
        QCOMPARE(cell(rowOf(busy), ClassWindow::Result), QStringLiteral("成功"));
        QCOMPARE(boardFile(busy, QStringLiteral("main2.py")), kMotorProgram);
        for (int i = 0; i < kBoards; ++i) {
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
            QCOMPARE(connects(i), before[i] + (i == busy ? 1 : 0));
        }
    }

    // 依次命名 names the boards in the order shown and restarts them, so each runs its program from
    // start-up; 全部停止 then stops every motor, the timers that drive them included.
    void namesInOrderThenStopsEveryMotor() {
        press("selectall");
        runAction("rename");
        for (int i = 0; i < kBoards; ++i) {
            const int row = rowOf(i);
            QCOMPARE(cell(row, ClassWindow::Result), QStringLiteral("成功"));
            const QString name = QStringLiteral("%1号车").arg(row + 1);
            const QJsonObject own =
                QJsonDocument::fromJson(readFile(m_folders[i] + "/boardcfg.json")).object();
            QCOMPARE(own.value(QStringLiteral("name")).toString(), name);
            QTRY_COMPARE_WITH_TIMEOUT(BoardProcess::discoveryAnswer(boardAddress(i), m_udpPort), name, kWait);
        }
        for (int i = 0; i < kBoards; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(m_boards[i]->motors().first, 60, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf(0), ClassWindow::Name),
                                  QStringLiteral("%1号车").arg(rowOf(0) + 1), 20000);

        press("selectall");
        runAction("stopall");
        for (int i = 0; i < kBoards; ++i)
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
        // Stopped for good: a timer left on would switch the motor on again within 100 ms.
        QTest::qWait(500);
        for (int i = 0; i < kBoards; ++i)
            QCOMPARE(m_boards[i]->motors(), qMakePair(0, 0));
    }

    // Closing the window while an upgrade runs asks, then ends it: every link closed, and every
    // firmware file either the old one or the new one whole, never a part of it.
    void closingDuringAnActionEndsItCleanly() {
        const QString current = DataFolders::locate(QStringLiteral("firmware"));
        for (int i = 0; i < kBoards; ++i)
            for (const QString& name : BuildSettings::upgradeFiles()) {
                QFile f(m_folders[i] + QLatin1Char('/') + name);
                const QByteArray old = readFile(m_oldFirmware + QLatin1Char('/') + name);
                QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
            }
        press("selectall");
        const int confirms = m_confirms;
        press("upgrade");
        QTRY_COMPARE_WITH_TIMEOUT(m_confirms, confirms + 1, 10000);
        // Well into it: some board has its first files.
        QTRY_VERIFY_WITH_TIMEOUT(cell(rowOf(0), ClassWindow::Progress).startsWith(QStringLiteral("3/")),
                                 kWait);
        QVERIFY(m_class->actionRunning());
        m_prompts.asked.clear();
        QVERIFY(m_class->close());
        QVERIFY(!m_class->isVisible());
        QVERIFY(!m_class->actionRunning());
        QCOMPARE(m_prompts.asked.size(), 1);
        QVERIFY2(m_prompts.asked.first().text.contains(QStringLiteral("升级固件")),
                 qPrintable(m_prompts.asked.first().text));
        for (int i = 0; i < kBoards; ++i) {
            const QString result = cell(rowOf(i), ClassWindow::Result);
            QVERIFY2(result == QStringLiteral("失败：已停止"), qPrintable(result));
        }
        for (int i = 0; i < kBoards; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(m_boards[i]->log().count("webrepl close"), connects(i), kWait);
            int renewed = 0;
            for (const QString& name : BuildSettings::upgradeFiles()) {
                const QByteArray now = readFile(m_folders[i] + QLatin1Char('/') + name);
                const bool isNew = now == readFile(current + QLatin1Char('/') + name);
                QVERIFY2(isNew || now == readFile(m_oldFirmware + QLatin1Char('/') + name),
                         qPrintable(QStringLiteral("%1 on board %2").arg(name).arg(i)));
                renewed += isNew;
            }
            // Cut off part way: not all of the files were replaced.
            QVERIFY(renewed < BuildSettings::upgradeFiles().size());
        }
        // The boards are still there for the next action.
        m_w->actionclass->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf(0), ClassWindow::State), QStringLiteral("空闲"), 20000);
    }

    // Three boards with the class's own password and one whose password the main window knows: the
    // action asks once, naming the three. A wrong password leaves them 失败：密码错误 and 重试失败的
    // asks again; the right one is tried on each of them and kept for the next action.
    void asksOnceForTheClassPassword() {
        const QString classPassword = QStringLiteral("klasse7");
        const QList<int> own = {1, 3, 4};
        constexpr int known = 5;
        const QString knownPassword = QStringLiteral("solo55");
        for (int i : own)
            givePassword(i, classPassword);
        givePassword(known, knownPassword);
        const QString knownAddress = boardAddress(known);
        m_class->setKnownPasswords([knownAddress, knownPassword](const QString& address, const QString&) {
            return address == knownAddress ? std::optional<QString>(knownPassword) : std::nullopt;
        });
        QString typed = QStringLiteral("wrong99");
        answerPasswords(&typed);
        m_prompts.asked.clear();

        press("selectall");
        runAction("stopall");
        QCOMPARE(m_prompts.texts(Kind::Password).size(), 1);
        QVERIFY2(m_prompts.texts(Kind::Password).first().contains(QStringLiteral("有 3 辆小车")),
                 qPrintable(m_prompts.texts(Kind::Password).first()));
        QVERIFY(!m_prompts.asked.last().twice);
        for (int i = 0; i < kBoards; ++i)
            QCOMPARE(cell(rowOf(i), ClassWindow::Result),
                     own.contains(i) ? QStringLiteral("失败：密码错误") : QStringLiteral("成功"));

        typed = classPassword;
        runAction("retry");
        QCOMPARE(m_prompts.texts(Kind::Password).size(), 2);
        QVERIFY(m_prompts.texts(Kind::Password).last().contains(QStringLiteral("有 3 辆小车")));
        for (int i = 0; i < kBoards; ++i)
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));

        press("selectall");
        runAction("stopall");
        QCOMPARE(m_prompts.texts(Kind::Password).size(), 2);
        for (int i = 0; i < kBoards; ++i)
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
    }

    // 设置连接密码 asks once for the new password, typed twice, then gives it to every board, which
    // keeps its name and other settings and, restarted, logs in with the new password only. The
    // window logs in with it from then on without asking.
    void setsEveryBoardsPassword() {
        const QString fresh = QStringLiteral("neu2026");
        answerPasswords(&fresh);
        m_prompts.asked.clear();
        QJsonObject before[kBoards];
        for (int i = 0; i < kBoards; ++i)
            before[i] = boardSettings(i);
        QSignalSpy finished(m_class, &ClassWindow::actionFinished);
        press("selectall");
        press("setpassword");
        QVERIFY(finished.wait(kWait) || finished.count() > 0);
        QCOMPARE(m_prompts.asked.size(), 1);
        QCOMPARE(m_prompts.asked.first().kind, Kind::Password);
        QVERIFY(m_prompts.asked.first().twice);
        QVERIFY2(m_prompts.asked.first().text.contains(QStringLiteral("%1 辆小车").arg(kBoards)),
                 qPrintable(m_prompts.asked.first().text));
        for (int i = 0; i < kBoards; ++i) {
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
            const QJsonObject now = boardSettings(i);
            QCOMPARE(now.value(QStringLiteral("webrepl_password")).toString(), fresh);
            for (auto it = before[i].constBegin(); it != before[i].constEnd(); ++it)
                if (it.key() != QStringLiteral("webrepl_password"))
                    QCOMPARE(now.value(it.key()), it.value());
        }
        for (int i = 0; i < kBoards; ++i) {
            const QString address = boardAddress(i);
            QTRY_COMPARE_WITH_TIMEOUT(BoardProcess::webreplLogin(address, fresh), QStringLiteral("connected"),
                                      kWait);
            for (const QString& old :
                 {BuildSettings::webreplPassword(), QStringLiteral("klasse7"), QStringLiteral("solo55")})
                QCOMPARE(BoardProcess::webreplLogin(address, old), QStringLiteral("denied"));
        }

        m_prompts.asked.clear();
        press("selectall");
        runAction("stopall");
        QCOMPARE(m_prompts.texts(Kind::Password).size(), 0);
        for (int i = 0; i < kBoards; ++i)
            QCOMPARE(cell(rowOf(i), ClassWindow::Result), QStringLiteral("成功"));
    }

    // The window forgets its passwords when it closes. A board a pupil was connected to kept its
    // old password; after the window was opened again, 重试失败的 asks for the new password again
    // (rather than giving the board an empty one, which would mean the build's) and, as the board
    // refuses every password the window still knows, for its current one.
    void retryAfterReopeningAsksForTheNewPasswordAgain() {
        const QString current = QStringLiteral("neu2026");
        const QString next = QStringLiteral("zwei22");
        m_prompts.handler = [&](const ScriptedPrompts::Asked& a) {
            if (a.kind == Kind::Password)
                return Reply{false, a.twice ? next : current, {}};
            return Reply{true, {}, {}};
        };
        constexpr int busy = 2;
        PageHost pupil(PageHost::replPage());
        QVERIFY(pupil.loadKnownPage());
        pupil.eval(QStringLiteral("qbutton('ws://%1:8266/')").arg(boardAddress(busy)));
        QTRY_COMPARE_WITH_TIMEOUT(replState(pupil).value(QStringLiteral("link")).toString(),
                                  QStringLiteral("open"), kWait);
        pupil.eval(QStringLiteral("pawsscode(%1)").arg(PageChannel::jsString(current)));
        QTRY_VERIFY_WITH_TIMEOUT(replState(pupil).value(QStringLiteral("loggedIn")).toBool(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf(busy), ClassWindow::State), QStringLiteral("正被其他电脑连接"),
                                  20000);

        QSignalSpy finished(m_class, &ClassWindow::actionFinished);
        press("selectall");
        press("setpassword");
        QVERIFY(finished.wait(kWait) || finished.count() > 0);
        QVERIFY2(cell(rowOf(busy), ClassWindow::Result).startsWith(QStringLiteral("失败：正被其他电脑连接")),
                 qPrintable(cell(rowOf(busy), ClassWindow::Result)));
        pupil.eval(QStringLiteral("qbutton('')"));
        QTRY_COMPARE_WITH_TIMEOUT(replState(pupil).value(QStringLiteral("link")).toString(),
                                  QStringLiteral("closed"), kWait);

        QVERIFY(m_class->close());
        m_w->actionclass->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf(busy), ClassWindow::State), QStringLiteral("空闲"), 20000);
        m_prompts.asked.clear();
        finished.clear();
        press("retry");
        QVERIFY(finished.wait(kWait) || finished.count() > 0);
        QCOMPARE(m_prompts.asked.size(), 2);
        QCOMPARE(m_prompts.asked.at(0).kind, Kind::Password);
        QVERIFY(m_prompts.asked.at(0).twice);
        QVERIFY2(m_prompts.asked.at(0).text.contains(QStringLiteral("1 辆小车")),
                 qPrintable(m_prompts.asked.at(0).text));
        QCOMPARE(m_prompts.asked.at(1).kind, Kind::Password);
        QVERIFY(!m_prompts.asked.at(1).twice);
        QCOMPARE(cell(rowOf(busy), ClassWindow::Result), QStringLiteral("成功"));
        QCOMPARE(boardSettings(busy).value(QStringLiteral("webrepl_password")).toString(), next);
        QTRY_COMPARE_WITH_TIMEOUT(BoardProcess::webreplLogin(boardAddress(busy), next),
                                  QStringLiteral("connected"), kWait);
    }
};

QTEST_MAIN(tst_classwindow)
#include "tst_classwindow.moc"
