// The host's contract with its three pages, in the program's own web engine: what every script the
// host runs gives back, that a page which is not there gives nothing (and the host copes), and that
// placed texts reach their own calls however many are made in a row.

#include "pagehost.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

const QString kNamespace = QStringLiteral("https://developers.google.com/blockly/xml");

QString printBlocks(const QString& text) {
    return QStringLiteral(
               "<xml xmlns=\"%1\"><block type=\"text_print\" x=\"20\" y=\"20\"><value name=\"TEXT\">"
               "<shadow type=\"text\"><field name=\"TEXT\">%2</field></shadow></value></block></xml>")
        .arg(kNamespace, text);
}

// A loopback port that nothing listens on.
quint16 deadPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Every script the host runs, as it writes them.
QStringList hostScripts(quint16 port) {
    return {QStringLiteral("Code.getcode()"),
            QStringLiteral("Code.exportxml()"),
            QStringLiteral("Code.importxml()"),
            QStringLiteral("Code.delallblock()"),
            QStringLiteral("editorgetcode()"),
            QStringLiteral("editorimportcode()"),
            QStringLiteral("editordelcode()"),
            QStringLiteral("editorhassyntaxerror()"),
            QStringLiteral("qbutton('ws://127.0.0.1:%1/')").arg(port),
            QStringLiteral("pawsscode(5807)"),
            QStringLiteral("runcode(\"print(1+1)\")"),
            QStringLiteral("getcode()"),
            QStringLiteral("upatecode(\"boot.py\")")};
}

using Kind = PageResult::Kind;

} // namespace

Q_DECLARE_METATYPE(PageResult::Kind)

class tst_pagescontract : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // On a freshly loaded page; the REPL page is not connected, so its stores fail and say so.
    void scriptResults_data() {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<QString>("placed");
        QTest::addColumn<QString>("script");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("messages");

        const QUrl block = PageHost::blockPage(), editor = PageHost::editorPage(),
                   repl = PageHost::replPage();
        const QString none;
        QTest::newRow("block getcode, no blocks")
            << block << none << "Code.getcode()" << Kind::Text << "" << QStringList();
        QTest::newRow("block exportxml, no blocks")
            << block << none << "Code.exportxml()" << Kind::Text
            << QStringLiteral("<xml xmlns=\"%1\"></xml>").arg(kNamespace) << QStringList();
        QTest::newRow("block importxml") << block << printBlocks(QStringLiteral("你好")) << "Code.importxml()"
                                         << Kind::Truth << "" << QStringList();
        QTest::newRow("block delallblock")
            << block << none << "Code.delallblock()" << Kind::Truth << "" << QStringList();
        QTest::newRow("editor getcode")
            << editor << none << "editorgetcode()" << Kind::Text << "" << QStringList();
        QTest::newRow("editor importcode") << editor << "x = 1\n"
                                           << "editorimportcode()" << Kind::Nothing << "" << QStringList();
        QTest::newRow("editor delcode")
            << editor << none << "editordelcode()" << Kind::Truth << "" << QStringList();
        QTest::newRow("repl qbutton, nobody listening")
            << repl << none << QStringLiteral("qbutton('ws://127.0.0.1:%1/')").arg(deadPort())
            << Kind::Nothing << "" << QStringList{QStringLiteral("无法连接"), QStringLiteral("设备连接断开")};
        QTest::newRow("repl pawsscode, no link")
            << repl << none << "pawsscode(5807)" << Kind::Nothing << "" << QStringList();
        QTest::newRow("repl runcode, no link")
            << repl << none << "runcode(\"print(1+1)\")" << Kind::Truth << "" << QStringList();
        QTest::newRow("repl getcode, no link")
            << repl << "print(1)\n"
            << "getcode()" << Kind::Nothing << "" << QStringList{QStringLiteral("下载失败")};
        QTest::newRow("repl upatecode, no link")
            << repl << "print(1)\n"
            << "upatecode(\"boot.py\")" << Kind::Nothing << "" << QStringList{QStringLiteral("下载失败")};
    }

    void scriptResults() {
        QFETCH(QUrl, page);
        QFETCH(QString, placed);
        QFETCH(QString, script);
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(QStringList, messages);

        PageHost h(page);
        QVERIFY(h.loadKnownPage());
        const PageResult r = h.placeAndCall(placed, script);
        QCOMPARE(r.kind(), kind);
        QCOMPARE(r.textOrEmpty(), text);
        // A truth value is true, except runcode's "not sent" on a page without a link.
        QCOMPARE(r.isTrue(), kind == Kind::Truth && !script.startsWith(QLatin1String("runcode")));
        QVERIFY(PageHost::waitFor([&] { return h.messages.size() >= messages.size(); }));
        h.sync();
        QCOMPARE(h.messages, messages);
    }

    // No page, a page still on its way, a page that failed to load: every call completes with
    // nothing, never with an empty text or a false that a caller could take for an answer.
    void nothingWithoutPage_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("never loaded") << "never loaded";
        QTest::newRow("load just started") << "load just started";
        QTest::newRow("load failed") << "load failed";
    }

    void nothingWithoutPage() {
        QFETCH(QString, state);
        const QUrl missing =
            QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("no_such_page.html")));
        PageHost h(state == QLatin1String("load failed") ? missing : PageHost::blockPage());
        h.view.show();
        if (state == QLatin1String("load failed")) {
            QSignalSpy finished(&h.view, &QWebEngineView::loadFinished);
            h.view.load(h.url);
            QVERIFY(PageHost::waitFor([&] { return !finished.isEmpty(); }, 60000));
            QCOMPARE(finished.first().first().toBool(), false);
        } else if (state == QLatin1String("load just started")) {
            h.view.load(h.url);
        }
        h.bridge.setstr(printBlocks(QStringLiteral("x")));
        QList<PageResult> results;
        const QStringList scripts = hostScripts(0);
        for (const QString& s : scripts)
            h.pages->call(s, [&](const PageResult& r) { results << r; });
        QVERIFY(PageHost::waitFor([&] { return results.size() == scripts.size(); }));
        for (int i = 0; i < scripts.size(); ++i) {
            QVERIFY2(results[i].isNothing(), qPrintable(scripts[i]));
            QVERIFY(!results[i].hasText() && !results[i].isTrue());
        }
        QVERIFY(h.messages.isEmpty());
        PageHost::takeConsoleProblems(); // the engine's own error page may complain
    }

    // Eight placements, each followed by its call, without a return to the event loop in between;
    // each call reads its own text, which the getter after it gives back.
    void eachCallSeesItsOwnText_data() {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<QString>("importScript");
        QTest::addColumn<QString>("getScript");
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<QStringList>("expected");

        QStringList blocks, python;
        for (int i = 1; i <= 8; ++i) {
            blocks << printBlocks(QStringLiteral("积木 %1").arg(i));
            python << QStringLiteral("print('积木 %1')\n").arg(i);
        }
        QTest::newRow("block page") << PageHost::blockPage() << "Code.importxml()"
                                    << "Code.getcode()" << blocks << python;

        const QStringList texts = {
            QStringLiteral("print('你好，小车')\n"),
            QString(),
            QStringLiteral("\"; window.hacked = 1; \""),
            QStringLiteral("</script><script>window.hacked = 2</script>"),
            QStringLiteral("a = '\\\\n'\n\tb = \"\\u4f60\"\n"),
            QStringLiteral("while True:\n    pass\n\n\n"),
            QString(20000, QLatin1Char('#')) + QStringLiteral("尾"),
            QStringLiteral("x = 8"),
        };
        QTest::newRow("editor page") << PageHost::editorPage() << "editorimportcode()"
                                     << "editorgetcode()" << texts << texts;
    }

    void eachCallSeesItsOwnText() {
        QFETCH(QUrl, page);
        QFETCH(QString, importScript);
        QFETCH(QString, getScript);
        QFETCH(QStringList, placed);
        QFETCH(QStringList, expected);

        PageHost h(page);
        QVERIFY(h.loadKnownPage());
        QList<PageResult> got;
        for (const QString& text : placed) {
            h.bridge.setstr(text);
            h.pages->call(importScript);
            h.pages->call(getScript, [&](const PageResult& r) { got << r; });
        }
        QVERIFY(PageHost::waitFor([&] { return got.size() == placed.size(); }));
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(got[i].hasText(), qPrintable(QString::number(i)));
            QCOMPARE(got[i].textOrEmpty(), expected[i]);
        }
        QCOMPARE(h.text(QStringLiteral("typeof window.hacked")), QStringLiteral("undefined"));
    }
};

QTEST_MAIN(tst_pagescontract)
#include "tst_pagescontract.moc"
