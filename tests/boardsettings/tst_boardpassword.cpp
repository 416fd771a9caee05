// A board's own connection password, from the window to the virtual board and back: the real
// window and REPL page, the virtual board on port 8266 of a loopback address with this project's
// firmware. The password dialog is the real one; the test types into it as a user would.

#include "boardpassworddialog.h"
#include "boardprocess.h"
#include "boardsettingsdialog.h"
#include "meconnect.h"
#include "micropythongui.h"
#include "pagechannel.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using Kind = ScriptedPrompts::Kind;

BoardPasswordDialog* passwordDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<BoardPasswordDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

BoardSettingsDialog* settingsDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<BoardSettingsDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// How often the text occurs in the board's log.
int logCount(BoardProcess& board, const char* text) {
    return board.log().count(text);
}

} // namespace

class tst_boardpassword : public QObject {
    Q_OBJECT

    ScriptedPrompts m_prompts;
    std::unique_ptr<BoardProcess> m_board;
    QString m_host;
    std::unique_ptr<micropythongui> m_w;
    QTemporaryDir m_fs;
    // What the user does in each password dialog, in turn: a password to type, or empty for Cancel.
    QStringList m_answers;
    // Each dialog's question, as shown.
    QStringList m_questions;
    QTimer m_poll;

    bool startBoard(const QStringList& extra) {
        QString error;
        const bool settled = QTest::qWaitFor(
            [&] {
                for (const char* candidate : {"127.0.0.1", "127.0.0.88", "127.0.0.89", "127.0.0.90"}) {
                    QTcpServer probe; // cheaper than starting a board only to find the port taken
                    if (!probe.listen(QHostAddress(QLatin1String(candidate)), 8266))
                        continue;
                    probe.close();
                    m_host = QLatin1String(candidate);
                    m_board =
                        std::make_unique<BoardProcess>(QStringList{"--host", m_host, "--port", "8266",
                                                                   "--udp-port", "0", "--fs", m_fs.path()} +
                                                       extra);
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

    // A window of its own, as at the program's start: it knows no password but the build's.
    bool openWindow() {
        m_w = std::make_unique<micropythongui>(&m_prompts);
        return QTest::qWaitFor([&] { return m_w->loadf; }, 30000);
    }

    bool connected() const {
        return m_w->wificonnetct && m_w->wifilabel->text().startsWith(QStringLiteral("设备连接成功"));
    }

    // Disconnects from the toolbar, as the user does, and waits for the link to be down.
    bool disconnectWindow() {
        m_prompts.handler = [](const ScriptedPrompts::Asked& a) {
            ScriptedPrompts::Reply r;
            r.yes = a.kind == Kind::WarnYesNo;
            return r;
        };
        m_w->actionconnet->trigger();
        const bool down = QTest::qWaitFor([&] { return !m_w->wificonnetct; }, 20000);
        m_prompts.handler = {};
        return down;
    }

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        // Answers each password dialog as it shows.
        m_poll.setInterval(10);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            BoardPasswordDialog* d = passwordDialog();
            if (!d || d->property("answered").toBool())
                return;
            d->setProperty("answered", true);
            m_questions << d->findChild<QLabel*>(QStringLiteral("question"))->text();
            const QString answer = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            auto* buttons = d->findChild<QDialogButtonBox*>();
            if (answer.isEmpty()) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            QLineEdit* field = d->findChild<QLineEdit*>(QStringLiteral("password"));
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            QTest::keyClicks(field, answer);
            buttons->button(QDialogButtonBox::Ok)->click();
        });
        m_poll.start();
    }

    void init() {
        QVERIFY(m_fs.isValid());
        m_prompts.asked.clear();
        m_prompts.handler = {};
        m_answers.clear();
        m_questions.clear();
    }

    void cleanup() {
        m_w.reset();
        m_board.reset();
        QDir(m_fs.path()).removeRecursively();
        QDir().mkpath(m_fs.path());
    }

    // A board with another password: Connect asks for it, naming the board; a wrong one typed is
    // asked for again; the right one logs in, and is used for that board from then on without
    // asking. It is written nowhere.
    void askedForAndKept() {
        const QString password = QStringLiteral("Car5!pw");
        QVERIFY(startBoard({"--password", password}));
        QVERIFY(openWindow());
        // As a search would have listed it.
        m_w->connectchoose->ipaddr = QStringList{m_host};
        m_w->connectchoose->eqname = QStringList{QStringLiteral("五号车")};

        m_answers = QStringList{QStringLiteral("wrong"), password};
        m_w->connectwifi_emil(1, m_host);
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 40000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(*m_board, "webrepl login"), 1, 20000);
        QCOMPARE(logCount(*m_board, "webrepl denied"), 2); // the build's password, then the wrong one
        QCOMPARE(m_questions.size(), 2);
        for (const QString& q : m_questions) {
            QVERIFY2(q.contains(QStringLiteral("五号车")) && q.contains(m_host), qPrintable(q));
            QVERIFY(!q.contains(password));
        }
        QVERIFY2(m_questions.at(1).startsWith(QStringLiteral("密码错误")), qPrintable(m_questions.at(1)));
        // No box: the dialog was the answer to the refused login.
        QCOMPARE(m_prompts.asked.size(), 0);

        // Once typed, the board's password is used for it until the program exits.
        QVERIFY(disconnectWindow());
        m_prompts.asked.clear();
        m_w->connectwifi_emil(1, m_host);
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(*m_board, "webrepl login"), 2, 20000);
        QCOMPARE(logCount(*m_board, "webrepl denied"), 2);
        QCOMPARE(m_questions.size(), 2);
        QVERIFY(disconnectWindow());

        // Nothing of it on disk: not in the program's settings, not in the user's folders.
        for (const QString& root : {qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_CONFIG_HOME")}) {
            QVERIFY(!root.isEmpty());
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly))
                    QVERIFY2(!f.readAll().contains(password.toUtf8()), qPrintable(f.fileName()));
            }
        }

        // A program started again knows only the build's password, and asks.
        m_w.reset();
        QVERIFY(openWindow());
        m_answers = QStringList{password};
        m_w->connectwifi_emil(1, m_host);
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 40000);
        QCOMPARE(m_questions.size(), 3);
        // Not found by a search this time: the address alone names it.
        QVERIFY2(m_questions.at(2).contains(m_host) && !m_questions.at(2).contains(QStringLiteral("五号车")),
                 qPrintable(m_questions.at(2)));
    }

    // Cancel gives the connection up: disconnected, no box, no further attempt.
    void cancelled() {
        QVERIFY(startBoard({"--password", "other1"}));
        QVERIFY(openWindow());
        m_w->connectwifi_emil(1, m_host);
        QTRY_COMPARE_WITH_TIMEOUT(m_questions.size(), 1, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(!passwordDialog(), 10000);
        // Long enough for an attempt that should not be made to show in the board's log.
        QTest::qWait(1500);
        QCOMPARE(logCount(*m_board, "webrepl denied"), 1);
        QCOMPARE(logCount(*m_board, "webrepl login"), 0);
        QVERIFY(!m_w->wificonnetct);
        QCOMPARE(m_w->wifilabel->text(), QStringLiteral("设备连接断开"));
        QCOMPARE(m_prompts.asked.size(), 0);
        QVERIFY(!m_w->actiondownload->isEnabled());
    }

    // The settings dialog gives a board a password of its own: the program connects with it at
    // once, without asking; after a firmware upgrade the board still wants it, and the build's
    // password is refused.
    void setInSettingsAndKeptByUpgrade() {
        QVERIFY(startBoard({})); // a fresh board with the build's password
        QVERIFY(openWindow());
        m_w->connectwifi_emil(1, m_host);
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(*m_board, "webrepl login"), 1, 20000);

        const QString password = QStringLiteral("Own-5");
        m_prompts.handler = [](const ScriptedPrompts::Asked& a) {
            ScriptedPrompts::Reply r;
            r.yes = a.kind == Kind::Confirm; // restart the board now
            return r;
        };
        bool filled = false;
        QTimer fill;
        fill.setInterval(10);
        connect(&fill, &QTimer::timeout, this, [&] {
            BoardSettingsDialog* d = settingsDialog();
            if (filled || !d)
                return;
            filled = true;
            d->findChild<QLineEdit*>(QStringLiteral("webreplPassword"))->setText(password);
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        fill.start();
        m_w->actionboardcfg->trigger();
        fill.stop();
        QVERIFY(filled);
        QTRY_VERIFY_WITH_TIMEOUT(m_board->log().contains("\nreset hard\n"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->wificonnetct, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_board->log().contains("Started webrepl in manual override mode"), 20000);
        m_prompts.handler = {};

        // Connecting again needs no dialog: the program knows the new password.
        m_w->connectwifi_emil(1, m_host);
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(*m_board, "webrepl login"), 2, 20000);
        QCOMPARE(logCount(*m_board, "webrepl denied"), 0);
        QVERIFY(m_questions.isEmpty());

        // The upgrade rewrites the firmware, webrepl_cfg.py with the build's password included.
        m_prompts.asked.clear();
        m_w->updateesp8266();
        QCOMPARE(m_prompts.texts(Kind::InformationOk), QStringList{QStringLiteral("升级成功")});
        const int resets = logCount(*m_board, "reset hard");
        m_w->lowerChannel()->call(QStringLiteral("restartcode(\"import machine;machine.reset()\")"));
        QTRY_COMPARE_WITH_TIMEOUT(logCount(*m_board, "reset hard"), resets + 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->wificonnetct, 20000);

        // A program started again tries the build's password: refused; with the board's own it is in.
        m_w.reset();
        QVERIFY(openWindow());
        m_answers = QStringList{password};
        m_w->connectwifi_emil(1, m_host);
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 40000);
        QCOMPARE(logCount(*m_board, "webrepl denied"), 1);
        QCOMPARE(m_questions.size(), 1);
    }
};

QTEST_MAIN(tst_boardpassword)
#include "tst_boardpassword.moc"
