// The block page and the Python editor page in the program's own web engine: what they keep and
// give back, what they refuse, and when they tell the host that the code changed.

#include "pagehost.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString kNamespace = QStringLiteral("https://developers.google.com/blockly/xml");

QString fixture(const QString& name) {
    QFile f(QStringLiteral(FIXTURE_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

QString printBlock(const QString& text) {
    return QStringLiteral(
               "<xml xmlns=\"%1\"><block type=\"text_print\" id=\"p\" x=\"40\" y=\"40\"><value name=\"TEXT\">"
               "<shadow type=\"text\" id=\"t\"><field "
               "name=\"TEXT\">%2</field></shadow></value></block></xml>")
        .arg(kNamespace, text);
}

int blockCount(const QString& xml) {
    return int(xml.count(QRegularExpression(QStringLiteral("<(block|shadow)[ >]"))));
}

// Lets the page's own timers that are due within `ms` run before the test goes on: a change
// message is sent from such a timer, so "none was sent" can only be judged after it.
void settlePage(PageHost& h, int ms) {
    h.eval(QStringLiteral("window.__settled = false; setTimeout(() => { window.__settled = true; }, %1); 0")
               .arg(ms));
    QVERIFY(PageHost::waitFor([&] { return h.eval(QStringLiteral("window.__settled")).isTrue(); }));
}

QPoint centreOf(PageHost& h, const QString& selector) {
    const QString r =
        h.text(QStringLiteral(
                   "(() => { const b = document.querySelector(%1).getBoundingClientRect();"
                   " return Math.round(b.left + b.width / 2) + ',' + Math.round(b.top + b.height / 2); })()")
                   .arg(PageChannel::jsString(selector)));
    const QStringList xy = r.split(QLatin1Char(','));
    return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint();
}

// A drag with the mouse, as a user moves a block.
void drag(QWidget* target, QPoint from, QPoint to) {
    QTest::mousePress(target, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) {
        const QPoint p = from + (to - from) * step / 10;
        QMouseEvent move(QEvent::MouseMove, p, target->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QTest::qWait(20);
    }
    QTest::mouseRelease(target, Qt::LeftButton, {}, to);
}

} // namespace

class tst_editorpages : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Export, clear, import what was exported: the same blocks, the same Python.
    void blockRoundTrip() {
        PageHost h(PageHost::blockPage());
        QVERIFY(h.loadKnownPage());
        const QString source = fixture(QStringLiteral("workspace.xml"));
        QVERIFY(h.placeAndCall(source, QStringLiteral("Code.importxml()")).isTrue());
        const QString xml = h.text(QStringLiteral("Code.exportxml()"));
        const QString python = h.text(QStringLiteral("Code.getcode()"));
        QCOMPARE(blockCount(xml), blockCount(source));
        for (const char* line : {"def 前进一步(速度):", "while 次数 < 3:",
                                 "        前进一步(Zentaro.light())", "        Zentaro.led(2, True)",
                                 "    print('小车说：\"你好\" & \\'hi\\' <3')", "Zentaro.stop()"})
            QVERIFY2(python.contains(QString::fromUtf8(line) + QLatin1Char('\n')), line);

        // The blocks are drawn, and the panel beside them shows the same Python.
        QCOMPARE(h.text(QStringLiteral(
                     "String(document.querySelectorAll('.blocklyBlockCanvas > .blocklyDraggable').length)")),
                 QStringLiteral("2"));
        QVERIFY(PageHost::waitFor(
            [&] { return h.text(QStringLiteral("document.getElementById('code').textContent")) == python; }));
        // The panel's colouring arrives as a script of its own after the first picture; it comes,
        // and the text stays the same.
        QVERIFY(PageHost::waitFor([&] {
            return h.eval(QStringLiteral("document.querySelector('#code span.tok-keyword') !== null"))
                .isTrue();
        }));
        QCOMPARE(h.text(QStringLiteral("document.getElementById('code').textContent")), python);
        h.shot(QStringLiteral("block-page"));
        // Drawn to measure: no label sticks out of the block it belongs to.
        const QString outside = h.text(QStringLiteral(
            "Array.from(document.querySelectorAll('.blocklyBlockCanvas text.blocklyText')).filter((t) => {"
            " const path = t.closest('.blocklyDraggable').querySelector(':scope > .blocklyPath');"
            " return t.getBoundingClientRect().right > path.getBoundingClientRect().right + 1;"
            "}).map((t) => t.textContent).join('|')"));
        QVERIFY2(outside.isEmpty(), qPrintable(outside));

        QVERIFY(h.eval(QStringLiteral("Code.delallblock()")).isTrue());
        QCOMPARE(h.text(QStringLiteral("Code.getcode()")), QString());
        QVERIFY(h.placeAndCall(xml, QStringLiteral("Code.importxml()")).isTrue());
        QCOMPARE(h.text(QStringLiteral("Code.exportxml()")), xml);
        QCOMPARE(h.text(QStringLiteral("Code.getcode()")), python);
    }

    // What New writes into a block file, and other texts without blocks, leave an empty workspace.
    void blockFileWithoutBlocks_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("New header") << "<!--code:blcokly xml2026-03-04 05:06:07 new file-->";
        QTest::newRow("New header, line end") << "<!--code:blcokly xml2026-03-04 05:06:07 new file-->\r\n";
        QTest::newRow("empty file") << "";
        QTest::newRow("empty workspace") << QStringLiteral("<xml xmlns=\"%1\"></xml>").arg(kNamespace);
    }

    void blockFileWithoutBlocks() {
        QFETCH(QString, text);
        PageHost h(PageHost::blockPage());
        QVERIFY(h.loadKnownPage());
        QVERIFY(h.placeAndCall(fixture(QStringLiteral("workspace.xml")), QStringLiteral("Code.importxml()"))
                    .isTrue());
        QVERIFY(h.placeAndCall(text, QStringLiteral("Code.importxml()")).isTrue());
        QCOMPARE(h.text(QStringLiteral("Code.getcode()")), QString());
        QCOMPARE(blockCount(h.text(QStringLiteral("Code.exportxml()"))), 0);
    }

    // A text that is not a block file is refused: the blocks stay, and the page says why, on the
    // page and in its answer to the host (which names the file).
    void badBlockFile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("notice");
        const QString notXml = QStringLiteral("无法打开：文件内容不是有效的 XML");
        const QString broken = QStringLiteral("无法打开：积木文件的内容有误");
        QTest::newRow("cut off") << printBlock(QStringLiteral("x")).left(90) << notXml;
        QTest::newRow("Python text") << "print('你好')\n" << notXml;
        QTest::newRow("wrong root") << "<html><body><block type=\"text_print\"/></body></html>"
                                    << "无法打开：这不是积木文件";
        QTest::newRow("unknown block type")
            << QStringLiteral(
                   "<xml xmlns=\"%1\"><block type=\"text_print\"/><block type=\"flying_carpet\"/></xml>")
                   .arg(kNamespace)
            << "无法打开：文件里有不认识的积木（flying_carpet）";
        QTest::newRow("value block in a statement")
            << QStringLiteral("<xml xmlns=\"%1\"><block type=\"controls_if\"><statement name=\"DO0\">"
                              "<block type=\"math_number\"><field "
                              "name=\"NUM\">1</field></block></statement></block></xml>")
                   .arg(kNamespace)
            << broken;
        QTest::newRow("block in an input the block lacks")
            << QStringLiteral("<xml xmlns=\"%1\"><block type=\"controls_if\"><statement name=\"ELSE7\">"
                              "<block type=\"zentaro_stop\"></block></statement></block></xml>")
                   .arg(kNamespace)
            << broken;
        // Refused before any parser sees it, so seven levels of entities cost nothing.
        QTest::newRow("entity bomb") << fixture(QStringLiteral("entity-bomb.xml"))
                                     << "无法打开：文件里有文档类型（DOCTYPE）或实体声明，为了安全没有读取";
    }

    void badBlockFile() {
        QFETCH(QString, text);
        QFETCH(QString, notice);
        PageHost h(PageHost::blockPage());
        QVERIFY(h.loadKnownPage());
        QVERIFY(h.placeAndCall(fixture(QStringLiteral("workspace.xml")), QStringLiteral("Code.importxml()"))
                    .isTrue());
        const QString xml = h.text(QStringLiteral("Code.exportxml()"));
        const QString python = h.text(QStringLiteral("Code.getcode()"));

        QCOMPARE(h.placeAndCall(text, QStringLiteral("Code.importxml()")).textOrEmpty(), notice);
        QVERIFY(!h.eval(QStringLiteral("Code.importxml()")).isTrue());
        QCOMPARE(h.text(QStringLiteral("Code.exportxml()")), xml);
        QCOMPARE(h.text(QStringLiteral("Code.getcode()")), python);
        QCOMPARE(h.eval(QStringLiteral("document.getElementById('notice').hidden")).isTrue(), false);
        QCOMPARE(h.text(QStringLiteral("document.getElementById('notice').textContent")), notice);
        PageHost::takeConsoleProblems(); // Blockly's own complaints about the refused text

        // The next good file loads and takes the notice away.
        QVERIFY(
            h.placeAndCall(printBlock(QStringLiteral("好")), QStringLiteral("Code.importxml()")).isTrue());
        QCOMPARE(h.text(QStringLiteral("Code.getcode()")), QStringLiteral("print('好')\n"));
        QVERIFY(h.eval(QStringLiteral("document.getElementById('notice').hidden")).isTrue());
    }

    // The host's own imports and clears are not changes of the code; a block the user drags is.
    void blockChangeMessages() {
        PageHost h(PageHost::blockPage());
        QVERIFY(h.loadKnownPage());
        QVERIFY(h.placeAndCall(printBlock(QStringLiteral("x")), QStringLiteral("Code.importxml()")).isTrue());
        QVERIFY(h.eval(QStringLiteral("Code.delallblock()")).isTrue());
        QVERIFY(h.placeAndCall(printBlock(QStringLiteral("y")), QStringLiteral("Code.importxml()")).isTrue());
        settlePage(h, 1000);
        QCOMPARE(h.messages, QStringList());

        const QPoint from = centreOf(h, QStringLiteral(".blocklyDraggable"));
        QVERIFY(!from.isNull());
        drag(h.view.focusProxy(), from, from + QPoint(120, 80));
        QVERIFY(PageHost::waitFor([&] { return !h.messages.isEmpty(); }));
        QCOMPARE(h.messages.first(), QStringLiteral("代码变化"));
        // The block went along (to the nearest grid point).
        QVERIFY(
            (centreOf(h, QStringLiteral(".blocklyDraggable")) - from - QPoint(120, 80)).manhattanLength() <=
            20);
    }

    void editorRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString program =
            QStringLiteral("import Zentaro\nfor i in range(3):\n    Zentaro.led(1, True)\n");
        QTest::newRow("program") << program << program;
        QTest::newRow("Chinese") << "# 小车程序\nprint('你好，世界')  # 问好\n"
                                 << "# 小车程序\nprint('你好，世界')  # 问好\n";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no final line end") << "x = 1"
                                           << "x = 1";
        QTest::newRow("tabs, spaces, blank lines") << "\tx = 1   \n\n\n  \n"
                                                   << "\tx = 1   \n\n\n  \n";
        QTest::newRow("escapes and quotes") << "s = '\\n\\\\\"' + \"\\u4f60\"\n"
                                            << "s = '\\n\\\\\"' + \"\\u4f60\"\n";
        QTest::newRow("astral and combining") << "t = '😀e\u0301'\n"
                                              << "t = '😀e\u0301'\n";
        // The editor keeps lines, not their endings: what comes back ends every line with \n.
        QTest::newRow("CRLF becomes LF") << "a = 1\r\nb = 2\r\n"
                                         << "a = 1\nb = 2\n";
    }

    void editorRoundTrip() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        PageHost h(PageHost::editorPage());
        QVERIFY(h.loadKnownPage());
        h.placeAndCall(text, QStringLiteral("editorimportcode()"));
        const PageResult r = h.eval(QStringLiteral("editorgetcode()"));
        QVERIFY(r.hasText());
        QCOMPARE(r.textOrEmpty(), expected);
        QVERIFY(h.eval(QStringLiteral("editordelcode()")).isTrue());
        QCOMPARE(h.text(QStringLiteral("editorgetcode()")), QString());
    }

    // Typing is a change of the code; the host's import and clear are not.
    void editorChangeMessages() {
        PageHost h(PageHost::editorPage());
        QVERIFY(h.loadKnownPage());
        h.placeAndCall(QStringLiteral("x = 1\n"), QStringLiteral("editorimportcode()"));
        h.eval(QStringLiteral("editordelcode()"));
        h.placeAndCall(QStringLiteral("y = 2\n"), QStringLiteral("editorimportcode()"));
        settlePage(h, 1000);
        QCOMPARE(h.messages, QStringList());

        h.view.setFocus();
        QTest::keyClicks(h.view.focusProxy(), QStringLiteral("z=3"));
        QVERIFY(PageHost::waitFor([&] { return !h.messages.isEmpty(); }));
        QCOMPARE(h.messages.first(), QStringLiteral("代码变化"));
        QVERIFY(PageHost::waitFor(
            [&] { return h.text(QStringLiteral("editorgetcode()")).contains(QLatin1String("z=3")); }));
    }

    // A line with a syntax error is marked, in Chinese, at its end.
    void editorMarksSyntaxError() {
        PageHost h(PageHost::editorPage());
        QVERIFY(h.loadKnownPage());
        h.placeAndCall(QStringLiteral("x = 1\nif x > 0\n    print(x)\n"),
                       QStringLiteral("editorimportcode()"));
        const QString hint =
            QStringLiteral("(document.querySelector('.cm-inline-hint') || {}).textContent || ''");
        QVERIFY(PageHost::waitFor([&] { return !h.text(hint).isEmpty(); }));
        QVERIFY2(h.text(hint).contains(QRegularExpression(QStringLiteral("\\p{Han}"))),
                 qPrintable(h.text(hint)));
        const QString line =
            QStringLiteral("document.querySelector('.cm-inline-hint').closest('.cm-line').textContent");
        QVERIFY(h.text(line).startsWith(QLatin1String("if x > 0")));
        h.shot(QStringLiteral("editor-syntax-error"));
    }

    // What Download asks before it sends a program: the page reports an error exactly when it
    // marks one, for the whole text and at once, without waiting for the marks to appear.
    void editorReportsMarkedSyntaxError_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a correct program") << "import Zentaro\nfor i in range(3):\n    print('你好', i)\n"
                                           << false;
        QTest::newRow("missing colon") << "x = 1\nif x > 0\n    print(x)\n" << true;
        QTest::newRow("Chinese comma") << "print(1，2)\n" << true;
        QTest::newRow("unclosed bracket") << "print((1 + 2)\n" << true;
        // Far beyond what the parser reaches before the page answers the first time.
        QTest::newRow("error at the end of a long program")
            << QString(QStringLiteral("x = 1\n")).repeated(20000) + QStringLiteral("while True\n    pass\n")
            << true;
    }

    void editorReportsMarkedSyntaxError() {
        QFETCH(QString, text);
        QFETCH(bool, marked);
        PageHost h(PageHost::editorPage());
        QVERIFY(h.loadKnownPage());
        h.placeAndCall(text, QStringLiteral("editorimportcode()"));
        const PageResult r = h.eval(QStringLiteral("editorhassyntaxerror()"));
        QCOMPARE(r.kind(), PageResult::Kind::Truth);
        QCOMPARE(r.isTrue(), marked);
        // The marks of a short text are all in view; a long text's error line is not drawn.
        if (marked && text.size() < 1000) {
            const QString count =
                QStringLiteral("String(document.querySelectorAll('.cm-lint-marker-error').length)");
            QVERIFY(PageHost::waitFor([&] { return h.text(count) != QLatin1String("0"); }));
        }
    }
};

QTEST_MAIN(tst_editorpages)
#include "tst_editorpages.moc"
