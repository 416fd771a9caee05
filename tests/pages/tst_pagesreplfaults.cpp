// The REPL page against a scripted WebREPL server, for faults at the level of single frames and
// bytes: replies cut into many frames, and the link lost at each step of a store.

#include "boardcontrol.h"
#include "buildsettings.h"
#include "fakewebrepl.h"
#include "loggedinrepl.h"

#include <QTest>

namespace {

const QString kConnected = QStringLiteral("设备连接成功");
const QString kDisconnected = QStringLiteral("设备连接断开");
const QString kStored = QStringLiteral("下载成功");
const QString kFailed = QStringLiteral("下载失败");
const QString kLoggedIn = QStringLiteral("登录成功");

// The scripted server, set up by the test, with the REPL page logged in to it.
using ServerRepl = LoggedInRepl<FakeWebRepl>;

bool storeEnded(PageHost& repl) {
    return PageHost::waitFor(
        [&] {
            const QVariantMap t = replState(repl).value(QStringLiteral("transfer")).toMap();
            return t.value(QStringLiteral("current")).isNull() &&
                   t.value(QStringLiteral("done")).toInt() + t.value(QStringLiteral("failed")).toInt() == 1;
        },
        60000);
}

const QString kProgram =
    QStringLiteral("# 小车\nprint('你好')\n") + QString(1500, QLatin1Char('#')) + QStringLiteral("\n");

} // namespace

Q_DECLARE_METATYPE(FakeWebRepl::DropAt)

class tst_pagesreplfaults : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The board writes its console and its file replies in whatever pieces it likes: the password
    // prompt, the login answer, "WB\0\0" and the counts of a get may each come in several frames.
    void splitReplies_data() {
        QTest::addColumn<int>("frameLimit");
        QTest::newRow("one byte a frame") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("three") << 3;
        QTest::newRow("five") << 5;
    }

    void splitReplies() {
        QFETCH(int, frameLimit);
        ServerRepl s;
        s.board.frameLimit = frameLimit;
        QVERIFY(s.start());
        QVERIFY(terminalShows(s.repl, QStringLiteral("WebREPL connected")));

        s.repl.placeAndCall(kProgram, QStringLiteral("getcode()"));
        QVERIFY(storeEnded(s.repl));
        QCOMPARE(s.repl.messages, (QStringList{kConnected, kLoggedIn, kStored}));
        QCOMPARE(s.board.files.value("main2.py"), kProgram.toUtf8());
        // Beside the program only the check script the page keeps on the board.
        QCOMPARE(s.board.files.keys().size(), 2);
        QVERIFY(s.board.files.contains(".check1.py"));
        QCOMPARE(s.board.droppedBytes, 0);
    }

    // The password goes to the page as a text: digits with a leading zero stay what they are.
    void passwordWithLeadingZero() {
        FakeWebRepl server;
        server.password = QStringLiteral("0123");
        QVERIFY(server.listen());
        PageHost repl(PageHost::replPage());
        QVERIFY(repl.loadKnownPage());
        repl.eval(QStringLiteral("qbutton('%1')").arg(server.url()));
        QVERIFY(PageHost::waitFor([&] { return repl.messages.contains(kConnected); }));
        repl.eval(
            BoardControl::passwordScript().replace(BuildSettings::webreplPassword(), QStringLiteral("0123")));
        QVERIFY(
            PageHost::waitFor([&] { return replState(repl).value(QStringLiteral("atPrompt")).toBool(); }));
        QCOMPARE(repl.messages, (QStringList{kConnected, kLoggedIn}));
    }

    // Whichever step the link is lost at, the store fails once, and is never also reported done.
    // The link the board dropped is logged in again by the page.
    void linkLostInStore_data() {
        QTest::addColumn<FakeWebRepl::DropAt>("dropAt");
        QTest::addColumn<bool>("hashlib");
        QTest::newRow("at the put request") << FakeWebRepl::DropAt::PutHeader << true;
        QTest::newRow("in the middle of the put") << FakeWebRepl::DropAt::PutData << true;
        QTest::newRow("in the check and rename") << FakeWebRepl::DropAt::RawRepl << true;
        QTest::newRow("in the read-back, no hashlib") << FakeWebRepl::DropAt::GetData << false;
        QTest::newRow("in the rename, no hashlib") << FakeWebRepl::DropAt::RawRepl << false;
    }

    void linkLostInStore() {
        QFETCH(FakeWebRepl::DropAt, dropAt);
        QFETCH(bool, hashlib);
        ServerRepl s;
        s.board.dropAt = dropAt;
        s.board.hasHashlib = hashlib;
        s.board.files.insert("main2.py", "print('old')\n");
        QVERIFY(s.start());

        s.repl.placeAndCall(kProgram, QStringLiteral("getcode()"));
        QVERIFY(storeEnded(s.repl));
        s.repl.sync();
        // The page logs in again over a link the board dropped; the host hears only the failure.
        QCOMPARE(s.repl.messages, (QStringList{kConnected, kLoggedIn, kFailed}));
        QCOMPARE(s.board.files.value("main2.py"), QByteArray("print('old')\n"));
        QVERIFY(terminalShows(s.repl, QStringLiteral("下载 main2.py 失败")));
        QVERIFY(terminalShows(s.repl, QStringLiteral("已重新连接并登录")));

        // The next store on the new link goes through.
        s.board.dropAt = FakeWebRepl::DropAt::Never;
        s.repl.messages.clear();
        QVERIFY(loggedIn(s.repl));
        s.repl.placeAndCall(kProgram, QStringLiteral("getcode()"));
        QVERIFY(PageHost::waitFor([&] { return s.repl.messages.contains(kStored); }, 60000));
        QCOMPARE(s.board.files.value("main2.py"), kProgram.toUtf8());
    }

    // The board checks the file it got against the page's hash, or, without hashlib, the page reads
    // it back: a file that arrived with a byte missing never replaces the program.
    void storedFileChecked_data() {
        QTest::addColumn<bool>("hashlib");
        QTest::addColumn<bool>("losesAByte");
        QTest::newRow("hash on the board") << true << false;
        QTest::newRow("hash on the board, byte lost") << true << true;
        QTest::newRow("read back") << false << false;
        QTest::newRow("read back, byte lost") << false << true;
    }

    void storedFileChecked() {
        QFETCH(bool, hashlib);
        QFETCH(bool, losesAByte);
        ServerRepl s;
        s.board.hasHashlib = hashlib;
        s.board.losesAByte = losesAByte;
        s.board.files.insert("main2.py", "print('old')\n");
        QVERIFY(s.start());

        s.repl.placeAndCall(kProgram, QStringLiteral("getcode()"));
        QVERIFY(storeEnded(s.repl));
        s.repl.sync();
        QCOMPARE(s.repl.messages, (QStringList{kConnected, kLoggedIn, losesAByte ? kFailed : kStored}));
        QCOMPARE(s.board.files.value("main2.py"),
                 losesAByte ? QByteArray("print('old')\n") : kProgram.toUtf8());
        if (losesAByte)
            QVERIFY(terminalShows(s.repl, QStringLiteral("校验失败")));
        // Where the board can hash, nothing is read back.
        QCOMPARE(s.board.getRequests, hashlib ? 0 : 1);
        QCOMPARE(s.board.droppedBytes, 0);
        QCOMPARE(replState(s.repl).value(QStringLiteral("link")).toString(), QStringLiteral("open"));
    }
};

QTEST_MAIN(tst_pagesreplfaults)
#include "tst_pagesreplfaults.moc"
