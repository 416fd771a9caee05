// A board's own name and network from the toolbar to the virtual board and back: the real window,
// the real REPL page and its safe store, the virtual board on port 8266 of a loopback address
// (127.0.0.1 unless another suite on the machine holds that) with this project's firmware. The dialog is the
// real one; the test fills it in as a user would.

#include "boardprocess.h"
#include "boardsettingsdialog.h"
#include "micropythongui.h"
#include "pagechannel.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using Kind = ScriptedPrompts::Kind;
const QString kRestartQuestion = QStringLiteral("现在重新启动小车吗？");

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

BoardSettingsDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<BoardSettingsDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

QLineEdit* field(BoardSettingsDialog* d, const char* name) {
    return d->findChild<QLineEdit*>(QLatin1String(name));
}

void press(BoardSettingsDialog* d, QDialogButtonBox::StandardButton which) {
    d->findChild<QDialogButtonBox*>()->button(which)->click();
}

} // namespace

class tst_boardsettings_board : public QObject {
    Q_OBJECT

    ScriptedPrompts m_prompts;
    std::unique_ptr<BoardProcess> m_board;
    QString m_host;
    std::unique_ptr<micropythongui> m_w;
    QStringList m_scripts;

    // The board on the fixed WebREPL port, its files in fs.
    bool startBoard(const QString& fs) {
        QString error;
        const bool settled = QTest::qWaitFor(
            [&] {
                for (const char* candidate : {"127.0.0.1", "127.0.0.85", "127.0.0.86", "127.0.0.87"}) {
                    QTcpServer probe; // cheaper than starting a board only to find the port taken
                    if (!probe.listen(QHostAddress(QLatin1String(candidate)), 8266))
                        continue;
                    probe.close();
                    m_host = QLatin1String(candidate);
                    m_board = std::make_unique<BoardProcess>(
                        QStringList{"--host", m_host, "--port", "8266", "--udp-port", "0", "--fs", fs});
                    if (m_board->start())
                        return true;
                    error = m_board->error();
                    m_board.reset();
                    if (!error.contains(QStringLiteral("已被占用")))
                        return true;
                }
                return false;
            },
            120000);
        if (!m_board)
            qWarning("virtual board did not start%s: %s", settled ? "" : " (port 8266 stayed busy)",
                     qPrintable(error));
        return bool(m_board);
    }

    // The window, connected to the board and logged in.
    bool connectWindow() {
        m_w = std::make_unique<micropythongui>(&m_prompts);
        connect(m_w->lowerChannel(), &PageChannel::scriptIssued, this,
                [this](const QString& s) { m_scripts << s; });
        if (!QTest::qWaitFor([&] { return m_w->loadf; }, 30000))
            return false;
        if (m_w->actionboardcfg->isEnabled())
            return false; // no board yet: nothing to set
        m_w->connectwifi_emil(1, m_host);
        return QTest::qWaitFor([&] { return m_w->wificonnetct && m_board->log().contains("webrepl login"); },
                               20000);
    }

    // Runs the toolbar command; `fill` acts on the dialog once it shows.
    void runCommand(const std::function<void(BoardSettingsDialog*)>& fill) {
        bool filled = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (filled)
                return;
            if (BoardSettingsDialog* d = openDialog()) {
                filled = true;
                fill(d);
            }
        });
        poll.start();
        m_w->actionboardcfg->trigger();
        poll.stop();
        QVERIFY2(filled, "the dialog never showed");
    }

    QString terminalText() {
        QString text;
        bool done = false;
        m_w->lowerChannel()->call(QStringLiteral("__terminalText()"), [&](const PageResult& r) {
            text = r.textOrEmpty();
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return QStringLiteral("<no answer>");
        return text;
    }

private slots:
    void initTestCase() { quietenBridgeWarnings(); }

    void init() {
        m_prompts.asked.clear();
        m_prompts.events.clear();
        m_prompts.handler = {};
        m_scripts.clear();
    }

    void cleanup() {
        m_w.reset();
        m_board.reset();
    }

    // Name and network set from the dialog reach the board, and after the restart it joins that
    // network and answers discovery with that name. No password shows anywhere.
    void setNameAndNetwork() {
        QTemporaryDir fs;
        QVERIFY(startBoard(fs.path())); // a fresh board: the firmware, and the virtual board's name
        QVERIFY(connectWindow());
        QVERIFY(m_w->actionboardcfg->isEnabled());
        const QString password = QStringLiteral("pupils-2026");
        const QString apPassword = QStringLiteral("carcarcar");
        m_prompts.handler = [](const ScriptedPrompts::Asked& a) {
            ScriptedPrompts::Reply r;
            r.yes = a.kind == Kind::Confirm && a.text.contains(kRestartQuestion);
            return r;
        };

        QStringList shown;
        bool passwordsHidden = false;
        runCommand([&](BoardSettingsDialog* d) {
            shown << field(d, "name")->text() << field(d, "ssid")->text() << field(d, "password")->text()
                  << field(d, "apSsid")->text() << field(d, "apPassword")->text()
                  << d->findChild<QLabel*>("source")->text();
            passwordsHidden = field(d, "password")->echoMode() == QLineEdit::Password &&
                              field(d, "apPassword")->echoMode() == QLineEdit::Password;
            field(d, "name")->setText(QStringLiteral("教室一号"));
            field(d, "ssid")->setText(QStringLiteral("一班网络"));
            field(d, "password")->setText(password);
            field(d, "apPassword")->setText(apPassword);
            press(d, QDialogButtonBox::Ok);
        });
        // What the board had: its own name, the firmware's defaults for the rest.
        QCOMPARE(shown, (QStringList{"虚拟小车", "MyWiFi", "MyWiFiPassword", "Zentaro-Car", "12345678",
                                     "下面是这辆小车现在的设置。"}));
        QVERIFY(passwordsHidden);

        const QJsonObject stored =
            QJsonDocument::fromJson(readFile(fs.filePath(QStringLiteral("boardcfg.json")))).object();
        QCOMPARE(stored.value("name").toString(), QStringLiteral("教室一号"));
        QCOMPARE(stored.value("ssid").toString(), QStringLiteral("一班网络"));
        QCOMPARE(stored.value("password").toString(), password);
        QCOMPARE(stored.value("ap_ssid").toString(), QStringLiteral("Zentaro-Car"));
        QCOMPARE(stored.value("ap_password").toString(), apPassword);
        // Stored as every download is: under a temporary name, checked, renamed.
        const QString log = QString::fromUtf8(m_board->log());
        QVERIFY2(log.contains(
                     QRegularExpression(QStringLiteral("file put \"\\.boardcfg\\.json[^\"]*\\.part\" \\d+"))),
                 qPrintable(log));
        QVERIFY(QDir(fs.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());

        QCOMPARE(m_prompts.texts(Kind::Confirm).size(), 1);
        QVERIFY(m_scripts.contains(QStringLiteral("restartcode(\"import machine;machine.reset()\")")));
        QTRY_VERIFY_WITH_TIMEOUT(m_board->log().contains("\nreset hard\n"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_board->log().contains(u8"wifi sta join \"一班网络\""), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(BoardProcess::discoveryAnswer(m_host, m_board->udpPort()),
                                  QStringLiteral("教室一号"), 20000);
        // The restart ends the link; the window shows it, and the command waits for a board again.
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->wificonnetct, 20000);
        QVERIFY(!m_w->actionboardcfg->isEnabled());

        for (const QString& secret : {password, apPassword}) {
            QVERIFY2(!QString::fromUtf8(m_board->log()).contains(secret), "a password in the board's log");
            QVERIFY2(!terminalText().contains(secret), "a password in the terminal");
            for (const ScriptedPrompts::Asked& a : m_prompts.asked)
                QVERIFY2(!a.text.contains(secret), "a password in a box");
        }
    }

    // A board whose firmware cannot keep settings of its own is told to be upgraded first; nothing
    // is shown to edit and nothing written.
    void firmwareTooOld() {
        QTemporaryDir fs;
        for (const QString& name : QDir(QStringLiteral("firmware")).entryList(QDir::Files))
            QVERIFY(QFile::copy(QStringLiteral("firmware/") + name, fs.filePath(name)));
        QFile reader(fs.filePath(QStringLiteral("wifimgr.py")));
        QVERIFY(reader.open(QIODevice::ReadWrite));
        QByteArray text = reader.readAll();
        QVERIFY(text.contains("boardcfg.json"));
        text.replace("boardcfg.json", "settings.json");
        QVERIFY(reader.resize(0) && reader.write(text) == text.size());
        reader.close();
        QVERIFY(startBoard(fs.path()));
        QVERIFY(connectWindow());

        bool dialogShown = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (BoardSettingsDialog* d = openDialog()) {
                dialogShown = true;
                press(d, QDialogButtonBox::Cancel);
            }
        });
        poll.start();
        m_w->actionboardcfg->trigger();
        poll.stop();
        QVERIFY(!dialogShown);
        QCOMPARE(m_prompts.texts(Kind::Notice),
                 QStringList{"这辆小车的固件还不能保存自己的名字和网络，请先升级主板固件。"});
        QVERIFY(!m_board->log().contains("file put"));
        QVERIFY(m_w->wificonnetct);
    }

    // A damaged settings file leaves the board reachable on its defaults; the dialog says so and
    // refuses settings the board cannot use before anything is written; Cancel writes nothing.
    void damagedFileAndRefusal() {
        QTemporaryDir fs;
        for (const QString& name : QDir(QStringLiteral("firmware")).entryList(QDir::Files))
            QVERIFY(QFile::copy(QStringLiteral("firmware/") + name, fs.filePath(name)));
        QFile damaged(fs.filePath(QStringLiteral("boardcfg.json")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(u8"{\"name\":\"半截");
        damaged.close();
        QVERIFY(startBoard(fs.path()));
        QVERIFY(connectWindow());
        const QString bootLog = QString::fromUtf8(m_board->log());
        QCOMPARE(bootLog.count(QStringLiteral("小车自己的设置文件 boardcfg.json 无法使用")), 1);
        QCOMPARE(BoardProcess::discoveryAnswer(m_host, m_board->udpPort()), QStringLiteral("星火小车"));

        QStringList shown;
        bool stayedOpen = false;
        runCommand([&](BoardSettingsDialog* d) {
            shown << field(d, "name")->text() << field(d, "ssid")->text()
                  << d->findChild<QLabel*>("source")->text();
            field(d, "ssid")->clear();
            press(d, QDialogButtonBox::Ok);
            stayedOpen = d->isVisible();
            field(d, "ssid")->setText(QStringLiteral("四班"));
            press(d, QDialogButtonBox::Cancel);
        });
        QCOMPARE(
            shown,
            (QStringList{"星火小车", "MyWiFi",
                         "小车上的设置文件已损坏，小车现在用的是默认设置（显示在下面）；保存后就修好了。"}));
        QVERIFY(stayedOpen);
        QCOMPARE(m_prompts.texts(Kind::WarningOk), QStringList{"无线网络名称不能为空。"});
        QVERIFY(!m_board->log().contains("file put"));
        QCOMPARE(readFile(fs.filePath(QStringLiteral("boardcfg.json"))), QByteArray(u8"{\"name\":\"半截"));
        QVERIFY(!m_scripts.join('\n').contains(QStringLiteral("storeboardfile")));
        QVERIFY(m_w->wificonnetct);
        QVERIFY(m_prompts.texts(Kind::Confirm).isEmpty());
    }
};

QTEST_MAIN(tst_boardsettings_board)
#include "tst_boardsettings_board.moc"
