#include "editorfixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextCodec>
#include <QWebEngineView>

namespace {

const QString kQuestion = QStringLiteral("Confirm|提醒|是否切换模式？|0");
const QString kDisabledBlock = QStringLiteral(
    "<xml xmlns=\"https://developers.google.com/blockly/xml\">"
    "<block type=\"text_print\" id=\"d1\" disabled=\"true\" x=\"20\" y=\"20\"><value name=\"TEXT\">"
    "<shadow type=\"text\" id=\"d2\"><field name=\"TEXT\">off</field></shadow></value></block></xml>");
QString saveDialog(bool python, int depth) {
    return QStringLiteral("SaveFile|保存|%1|%2")
        .arg(python ? QStringLiteral("python file(*.py)") : QStringLiteral("xml file(*.xml)"))
        .arg(depth);
}

} // namespace

class tst_editormodes : public QObject {
    Q_OBJECT

private slots:
    void init() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8")); }
    void cleanup() { QTextCodec::setCodecForLocale(nullptr); }

    // The page being left is saved whatever the answer: silently to its current file, after a
    // save dialog (above the question) when it has none and there is code to save. A switch whose
    // save dialog was cancelled stays on its page, whose text is in no file.
    void switchSavesThePageLeft_data() {
        QTest::addColumn<bool>("toPython");
        QTest::addColumn<QString>("content"); // blocks (to Python) or editor text (to blocks)
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QString>("dialog"); // what the save dialog answers; empty: no dialog
        QTest::addColumn<bool>("yes");

        QTest::newRow("blocks, no file, saved, Yes") << true << kPrintBlock << false << "choose" << true;
        QTest::newRow("blocks, no file, saved, No") << true << kPrintBlock << false << "choose" << false;
        // A cancelled save dialog: the text is in no file, so the page stays.
        QTest::newRow("blocks, no file, cancelled, Yes") << true << kPrintBlock << false << "cancel" << true;
        QTest::newRow("text, no file, cancelled, Yes") << false << "x = 1\n" << false << "cancel" << true;
        QTest::newRow("blocks, file, Yes") << true << kPrintBlock << true << "" << true;
        QTest::newRow("blocks, file, No") << true << kPrintBlock << true << "" << false;
        QTest::newRow("no blocks, no file, Yes") << true << "" << false << "" << true;
        // Blocks that make no code are the pupil's work all the same.
        QTest::newRow("disabled block, no file, saved, Yes")
            << true << kDisabledBlock << false << "choose" << true;
        QTest::newRow("text, no file, saved, Yes") << false << "x = 1\n" << false << "choose" << true;
        QTest::newRow("text, no file, cancelled, No") << false << "x = 1\n" << false << "cancel" << false;
        QTest::newRow("text, file, No") << false << "x = 1\n" << true << "" << false;
        QTest::newRow("empty text, file, Yes") << false << "" << true << "" << true;
        QTest::newRow("empty text, no file, Yes") << false << "" << false << "" << true;
    }

    void switchSavesThePageLeft() {
        QFETCH(bool, toPython);
        QFETCH(QString, content);
        QFETCH(bool, hasFile);
        QFETCH(QString, dialog);
        QFETCH(bool, yes);

        EditorFixture h;
        QVERIFY(h.start());
        if (!toPython)
            QVERIFY(h.enterPython());
        QString& leftPath = toPython ? h.w->blocklypath : h.w->codepath;
        const QString current = h.writeFile(toPython ? "current.xml" : "current.py", "old");
        const QString chosen = h.path(toPython ? "chosen.xml" : "chosen.py");
        if (hasFile)
            leftPath = current;
        if (toPython) {
            if (!content.isEmpty())
                h.setBlocks(content);
        } else {
            h.setEditorText(content);
        }
        const QString saved = toPython ? h.blockXml() : h.editorText();
        const QString generated = toPython ? h.blockCode() : QString();
        if (content == kDisabledBlock)
            QCOMPARE(generated, QString()); // what the rows are about
        h.forget();

        // The question stays open until the save step has run, as with a user who reads it.
        const QString target = hasFile ? current : chosen;
        bool dialogClosed = false;
        auto saveStepRan = [&] {
            if (dialog == "cancel")
                return dialogClosed;
            if (hasFile || dialog == "choose")
                return EditorFixture::readFile(target) == saved.toUtf8();
            return h.scripts.contains(toPython ? "Code.exportxml()" : "editorgetcode()");
        };
        h.replies << (yes ? EditorFixture::yes(saveStepRan) : EditorFixture::no(saveStepRan));
        if (!dialog.isEmpty())
            h.replies << EditorFixture::choose(dialog == "choose" ? chosen : QString(), [&] {
                dialogClosed = true;
                return true;
            });
        const QString labelBefore = h.w->filepathlabel->text();
        const QUrl pageBefore = h.w->browser->url();
        QSignalSpy loads(h.w->browser, &QWebEngineView::loadStarted);

        toPython ? h.w->pythoncode() : h.w->blockcode();
        const bool switches = yes && dialog != "cancel";
        if (switches)
            WAIT_COMPARE(h.w->codemode, toPython);

        QStringList expected{kQuestion};
        if (!dialog.isEmpty())
            expected << saveDialog(!toPython, 1);
        if (yes && !switches)
            expected << QStringLiteral("Notice|提示|代码还没有保存，所以没有切换模式。|0");
        QCOMPARE(h.asked(), expected);
        QCOMPARE(EditorFixture::readFile(current), hasFile ? saved.toUtf8() : QByteArray("old"));
        QCOMPARE(EditorFixture::readFile(chosen),
                 dialog == "choose" ? saved.toUtf8() : QByteArray("<missing>"));
        QCOMPARE(leftPath, hasFile ? current : dialog == "choose" ? chosen : QString());
        if (!dialog.isEmpty())
            QCOMPARE(h.prompts.asked[1].dir, h.pupilFolder());

        if (!switches) {
            // The mode and the label change only when a new page has loaded, long after the
            // call returned; what shows a load that should not be is the view itself, once the
            // page has answered a script sent after the question closed.
            h.sync();
            QCOMPARE(loads.count(), 0);
            QCOMPARE(h.w->browser->url(), pageBefore);
            QCOMPARE(h.w->codemode, !toPython);
            QCOMPARE(h.w->filepathlabel->text(), labelBefore);
            QCOMPARE(toPython ? h.blockXml() : h.editorText(), saved);
            return;
        }
        // The page entered shows the current file of its mode, here none: the code made from
        // the blocks in Python mode, an empty workspace in block mode.
        QCOMPARE(h.w->filepathlabel->text(), QString());
        if (toPython)
            WAIT_COMPARE(h.editorText(), generated);
        else
            QCOMPARE(h.blockCode(), QString());
    }

    // Yes pressed before the page being left has answered: the load waits, so its text is
    // still saved and the block page's follow-up export still reaches the block page.
    void answerBeforeResults_data() {
        QTest::addColumn<bool>("toPython");
        QTest::newRow("to Python") << true;
        QTest::newRow("to blocks") << false;
    }

    void answerBeforeResults() {
        QFETCH(bool, toPython);
        EditorFixture h;
        QVERIFY(h.start());
        if (!toPython)
            QVERIFY(h.enterPython());
        const QString file = h.writeFile(toPython ? "current.xml" : "current.py", "old");
        (toPython ? h.w->blocklypath : h.w->codepath) = file;
        if (toPython)
            h.setBlocks(kPrintBlock);
        else
            h.setEditorText("y = 2\n");
        const QString saved = toPython ? h.blockXml() : h.editorText();
        const QString generated = toPython ? h.blockCode() : QString();

        h.stall(1500);
        QByteArray fileWhenAnswered;
        h.replies << EditorFixture::yes([&] {
            fileWhenAnswered = EditorFixture::readFile(file);
            return true;
        });
        toPython ? h.w->pythoncode() : h.w->blockcode();
        QCOMPARE(fileWhenAnswered, QByteArray("old")); // the answer came first

        WAIT_COMPARE(h.w->codemode, toPython);
        QCOMPARE(EditorFixture::readFile(file), saved.toUtf8());
        if (toPython)
            WAIT_COMPARE(h.editorText(), generated);
    }

    // Python pressed again while the Python page loads: the page does not yet answer for the blocks,
    // and the code they make is still what the editor shows.
    void secondSwitchWhileLoading() {
        EditorFixture h;
        QVERIFY(h.start());
        h.setBlocks(kPrintBlock);
        const QString generated = h.blockCode();
        QVERIFY(!generated.isEmpty());
        const QString file = h.writeFile("current.xml", "old");
        h.w->blocklypath = file;
        QSignalSpy started(h.w->browser, &QWebEngineView::loadStarted);
        QSignalSpy finished(h.w->browser, &QWebEngineView::loadFinished);
        h.replies << EditorFixture::yes() << EditorFixture::yes();
        h.w->pythoncode();
        WAIT_COMPARE(started.count(), 1);
        // Pressed again once the editor page has taken the view, before it has finished loading (or,
        // on a fast machine, after).
        WAIT_VERIFY(h.w->codemode || h.eval(QStringLiteral("typeof Code")).textOrEmpty() == "undefined");
        h.w->pythoncode();
        WAIT_VERIFY(h.w->codemode && finished.count() == started.count() && h.editorText() == generated);
        h.sync();
        QCOMPARE(finished.count(), started.count());
        QCOMPARE(h.editorText(), generated);
        QCOMPARE(h.asked(), QStringList{kQuestion});
    }

    // Block, Python, block, Python: each load runs the steps of its own page once; a Python
    // file that is current comes back as saved, not as the code made from the blocks.
    void threeSwitches() {
        EditorFixture h;
        QVERIFY(h.start());
        h.setBlocks(kPrintBlock);
        const QString blocksCode = h.blockCode();
        const QString blockFile = h.writeFile("b.xml", h.blockXml().toUtf8());
        const QString pyFile = h.writeFile("p.py", "a = 1\n");
        h.w->blocklypath = blockFile;
        h.w->codepath = pyFile;
        const QStringList toPython{"Code.getcode()", "Code.exportxml()", "editorimportcode()"};
        // Blocks taken in from a file are read back in the page's own form, to tell later edits.
        const QStringList toBlocks{"editorgetcode()", "Code.importxml()", "Code.exportxml()"};

        h.forget();
        h.replies << EditorFixture::yes();
        h.w->pythoncode();
        WAIT_VERIFY(h.w->codemode);
        WAIT_COMPARE(h.editorText(), QString("a = 1\n"));
        QCOMPARE(h.scripts, toPython);
        QCOMPARE(h.w->filepathlabel->text(), pyFile);

        // Nothing happens for the mode already shown.
        h.forget();
        h.w->pythoncode();
        QCOMPARE(h.scripts, QStringList());
        QCOMPARE(h.prompts.asked.size(), 0);

        h.setEditorText("b = 2\n");
        h.forget();
        h.replies << EditorFixture::yes();
        h.w->blockcode();
        WAIT_VERIFY(!h.w->codemode);
        WAIT_COMPARE(h.blockCode(), blocksCode);
        QCOMPARE(h.scripts, toBlocks);
        QCOMPARE(h.w->filepathlabel->text(), blockFile);
        QCOMPARE(EditorFixture::readFile(pyFile), QByteArray("b = 2\n"));

        h.forget();
        h.w->blockcode();
        QCOMPARE(h.scripts, QStringList());
        QCOMPARE(h.prompts.asked.size(), 0);

        h.replies << EditorFixture::yes();
        h.w->pythoncode();
        WAIT_VERIFY(h.w->codemode);
        WAIT_COMPARE(h.editorText(), QString("b = 2\n"));
        QCOMPARE(h.scripts, toPython);
        QCOMPARE(h.w->filepathlabel->text(), pyFile);
        QCOMPARE(h.asked(), QStringList{kQuestion});
        QVERIFY(h.w->bloadf);
    }

    // A page that gives no text leaves the file as it was; the switch goes on.
    void pageWithoutAnswer_data() {
        QTest::addColumn<bool>("toPython");
        QTest::newRow("to Python") << true;
        QTest::newRow("to blocks") << false;
    }

    void pageWithoutAnswer() {
        QFETCH(bool, toPython);
        EditorFixture h;
        QVERIFY(h.start());
        if (!toPython)
            QVERIFY(h.enterPython());
        const QString file = h.writeFile("current", "old");
        if (toPython) {
            h.w->blocklypath = file;
            h.setBlocks(kPrintBlock);
            h.run("Code.exportxml = function () { throw new Error('broken'); }");
        } else {
            h.w->codepath = file;
            h.setEditorText("x = 1\n");
            h.run("editorgetcode = function () { throw new Error('broken'); }");
        }
        h.forget();
        h.replies << EditorFixture::yes();
        toPython ? h.w->pythoncode() : h.w->blockcode();
        WAIT_COMPARE(h.w->codemode, toPython);
        QCOMPARE(h.asked(), QStringList{kQuestion});
        QCOMPARE(EditorFixture::readFile(file), QByteArray("old"));
    }

    // A current file that cannot be shown (not text in the system's encoding, or unreadable):
    // a notice naming it, and it is no longer the file that page is saved to.
    void unreadableCurrentFile_data() {
        QTest::addColumn<bool>("toPython");
        QTest::addColumn<bool>("folder");
        QTest::newRow("to Python, not valid text") << true << false;
        QTest::newRow("to blocks, not valid text") << false << false;
        QTest::newRow("to Python, a folder") << true << true;
    }

    void unreadableCurrentFile() {
        QFETCH(bool, toPython);
        QFETCH(bool, folder);
        EditorFixture h;
        QVERIFY(h.start());
        const QByteArray bad("x = '\xff\xfe'\n");
        const QString file = folder ? h.dir.path() : h.writeFile("bad", bad);
        QString generated;
        if (toPython) {
            h.setBlocks(kPrintBlock);
            generated = h.blockCode();
            h.w->codepath = file;
        } else {
            QVERIFY(h.enterPython());
            h.setEditorText("x = 1\n");
            h.w->blocklypath = file;
        }
        h.forget();
        // Yes; the page being left has no file and is saved where the save dialog says; the notice.
        h.replies << EditorFixture::yes() << EditorFixture::choose(h.path(toPython ? "left.xml" : "left.py"))
                  << EditorFixture::yes();
        toPython ? h.w->pythoncode() : h.w->blockcode();
        WAIT_COMPARE(h.w->codemode, toPython);
        WAIT_COMPARE(h.prompts.texts(EditorFixture::Kind::Notice).size(), 1);
        QVERIFY2(h.prompts.texts(EditorFixture::Kind::Notice).first().contains(file),
                 qPrintable(h.prompts.texts(EditorFixture::Kind::Notice).first()));
        QCOMPARE(h.prompts.asked.last().title, QString("提示"));
        QCOMPARE(toPython ? h.w->codepath : h.w->blocklypath, QString());
        QCOMPARE(h.w->filepathlabel->text(), QString());
        if (toPython)
            WAIT_COMPARE(h.editorText(), generated);
        else
            QCOMPARE(h.blockCode(), QString());
        if (!folder)
            QCOMPARE(EditorFixture::readFile(file), bad);
    }

    // A save of a switch that cannot be written: a notice (above the question while it is open),
    // the file as it was, and the switch stays on its page, whether Yes came before the save failed
    // or after its notice: the page's text is nowhere else.
    void switchSaveFails_data() {
        QTest::addColumn<bool>("toPython");
        QTest::addColumn<bool>("early");
        QTest::newRow("to blocks, Yes after the notice") << false << false;
        QTest::newRow("to blocks, Yes before the save failed") << false << true;
        QTest::newRow("to Python, Yes after the notice") << true << false;
        QTest::newRow("to Python, Yes before the save failed") << true << true;
    }

    void switchSaveFails() {
        QFETCH(bool, toPython);
        QFETCH(bool, early);
        EditorFixture h;
        QVERIFY(h.start());
        if (!toPython)
            QVERIFY(h.enterPython());
        const QString file = h.dir.path(); // a folder: the write fails
        (toPython ? h.w->blocklypath : h.w->codepath) = file;
        if (toPython)
            h.setBlocks(kPrintBlock);
        else
            h.setEditorText(QStringLiteral("print('中文')\n"));
        const QString text = toPython ? h.blockXml() : h.editorText();
        const QUrl pageBefore = h.w->browser->url();
        QSignalSpy loads(h.w->browser, &QWebEngineView::loadStarted);
        h.forget();
        if (early)
            h.stall(1000);
        h.replies << EditorFixture::yes([&] { return early || h.prompts.asked.size() >= 2; })
                  << EditorFixture::yes();
        toPython ? h.w->pythoncode() : h.w->blockcode();
        WAIT_COMPARE(h.prompts.texts(EditorFixture::Kind::Notice).size(), 1);
        QCOMPARE(h.prompts.asked.size(), 2);
        QCOMPARE(h.prompts.asked[1].depth, early ? 0 : 1);
        QVERIFY(h.prompts.asked[1].text.contains(file));
        // A load would have started by the time the page answers a script sent after the question.
        h.sync();
        QCOMPARE(loads.count(), 0);
        QCOMPARE(h.w->browser->url(), pageBefore);
        QCOMPARE(h.w->codemode, !toPython);
        QCOMPARE(toPython ? h.blockXml() : h.editorText(), text);
    }
};

QTEST_MAIN(tst_editormodes)
#include "tst_editormodes.moc"
