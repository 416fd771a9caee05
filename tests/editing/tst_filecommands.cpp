#include "editorfixture.h"

#include <QLabel>
#include <QTest>
#include <QTextCodec>

namespace {

const QDateTime kMorning(QDate(2026, 3, 4), QTime(5, 6, 7));
const QDateTime kEvening(QDate(2031, 12, 25), QTime(17, 8, 9));

QString filter(bool python, const char* pythonFilter, const char* blockFilter) {
    return QString::fromUtf8(python ? pythonFilter : blockFilter);
}
QString saveDialog(bool python, int depth) {
    return QStringLiteral("SaveFile|保存|%1|%2")
        .arg(filter(python, "python file(*.py)", "xml file(*.xml)"))
        .arg(depth);
}
QString createDialog(bool python) {
    return QStringLiteral("OpenFile|创建文件|%1|0")
        .arg(filter(python, "python file(*.py)", "xml file(*.xml)"));
}
QString openDialog(bool python) {
    return QStringLiteral("OpenFile|打开文件|%1|0")
        .arg(filter(python, "python files (*.py)", "xml files (*.xml)"));
}
const QString kSaveQuestion = QStringLiteral("Confirm|提示|是否保存当前代码?|0");

// Puts the fixture in the mode and gives the page its content: editor text in Python mode,
// a block workspace in block mode (empty content: nothing).
bool prepare(EditorFixture& h, bool python, const QString& content) {
    if (!h.start() || (python && !h.enterPython()))
        return false;
    if (python)
        h.setEditorText(content);
    else if (!content.isEmpty())
        h.setBlocks(content);
    return true;
}

void makeCurrent(EditorFixture& h, bool python, const QString& path) {
    (python ? h.w->codepath : h.w->blocklypath) = path;
    h.w->filepathlabel->setText(path);
}

} // namespace

class tst_filecommands : public QObject {
    Q_OBJECT

private slots:
    void init() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8")); }
    void cleanup() { QTextCodec::setCodecForLocale(nullptr); }

    void save_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QString>("dialog"); // "choose", "cancel", or empty: no dialog
        QTest::addColumn<bool>("pageAnswers");

        QTest::newRow("python, no file, cancelled") << true << "x = 1\n" << false << "cancel" << true;
        QTest::newRow("python, no file, chosen") << true << "x = 1\n" << false << "choose" << true;
        QTest::newRow("python, file, empty text") << true << "" << true << "" << true;
        QTest::newRow("python, file, page gives nothing") << true << "x = 1\n" << true << "" << false;
        QTest::newRow("block, no file, chosen") << false << kPrintBlock << false << "choose" << true;
        QTest::newRow("block, no file, cancelled") << false << kPrintBlock << false << "cancel" << true;
        QTest::newRow("block, file") << false << kPrintBlock << true << "" << true;
        QTest::newRow("block, file, page gives nothing") << false << kPrintBlock << true << "" << false;
    }

    void save() {
        QFETCH(bool, python);
        QFETCH(QString, content);
        QFETCH(bool, hasFile);
        QFETCH(QString, dialog);
        QFETCH(bool, pageAnswers);

        EditorFixture h;
        QVERIFY(prepare(h, python, content));
        const QString current = h.writeFile("current", "old");
        const QString chosen = h.path("chosen");
        if (hasFile)
            makeCurrent(h, python, current);
        const QString text = python ? h.editorText() : h.blockXml();
        if (!pageAnswers)
            h.run(python ? "editorgetcode = function () { throw new Error('broken'); }"
                         : "Code.exportxml = function () { throw new Error('broken'); }");
        if (!dialog.isEmpty())
            h.replies << EditorFixture::choose(dialog == "choose" ? chosen : QString());
        h.forget();

        h.w->savexmlpj();
        h.sync();

        QCOMPARE(h.asked(), dialog.isEmpty() ? QStringList() : QStringList{saveDialog(python, 0)});
        const QString expectedPath = !pageAnswers         ? QString()
                                     : hasFile            ? current
                                     : dialog == "choose" ? chosen
                                                          : QString();
        QCOMPARE(h.w->fnamepath, expectedPath);
        QCOMPARE(h.w->filepathlabel->text(), hasFile ? current : expectedPath);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, hasFile ? current : expectedPath);
        QCOMPARE(EditorFixture::readFile(current),
                 hasFile && pageAnswers ? text.toUtf8() : QByteArray("old"));
        QCOMPARE(EditorFixture::readFile(chosen),
                 dialog == "choose" ? text.toUtf8() : QByteArray("<missing>"));
    }

    // New in Python mode: the text is saved (after the question when there is no current file),
    // and only after that save has finished is the editor emptied and the create dialog opened.
    void newInPythonMode_data() {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("answer"); // to the save question; empty: none asked
        QTest::addColumn<bool>("create");    // the create dialog chooses a file
        QTest::addColumn<QDateTime>("clock");

        QTest::newRow("file current") << true << "x = 1\n"
                                      << "" << true << kEvening;
        QTest::newRow("no file, text, Yes") << false << "x = 1\n"
                                            << "yes" << true << kMorning;
        QTest::newRow("no file, text, No") << false << "x = 1\n"
                                           << "no" << true << kMorning;
        QTest::newRow("no file, empty") << false << ""
                                        << "" << true << kMorning;
        QTest::newRow("file current, create cancelled") << true << "x = 1\n"
                                                        << "" << false << kMorning;
    }

    void newInPythonMode() {
        QFETCH(bool, hasFile);
        QFETCH(QString, content);
        QFETCH(QString, answer);
        QFETCH(bool, create);
        QFETCH(QDateTime, clock);

        EditorFixture h;
        QVERIFY(prepare(h, true, content));
        h.prompts.clock = clock;
        const QString current = h.writeFile("current.py", "old");
        const QString saved = h.path("saved.py");
        const QString created = h.writeFile("created.py", "earlier content");
        if (hasFile)
            makeCurrent(h, true, current);
        const QString saveTarget = hasFile ? current : saved;
        const bool saves = hasFile || answer == "yes";

        h.forget();
        if (!answer.isEmpty())
            h.replies << (answer == "yes" ? EditorFixture::yes() : EditorFixture::no());
        if (answer == "yes")
            h.replies << EditorFixture::choose(saved);
        QByteArray savedWhenCreateOpened;
        QString editorWhenCreateOpened;
        h.replies << EditorFixture::choose(create ? created : QString(), [&] {
            savedWhenCreateOpened = EditorFixture::readFile(saveTarget);
            editorWhenCreateOpened = h.editorText();
            return true;
        });

        h.w->newfile();
        WAIT_VERIFY(h.asked().contains(createDialog(true)));
        h.sync();

        QStringList expected;
        if (!answer.isEmpty())
            expected << kSaveQuestion;
        if (answer == "yes")
            expected << saveDialog(true, 0);
        expected << createDialog(true);
        QCOMPARE(h.asked(), expected);
        QCOMPARE(savedWhenCreateOpened, saves ? content.toUtf8() : QByteArray(hasFile ? "old" : "<missing>"));
        QCOMPARE(editorWhenCreateOpened, QString());

        if (create) {
            const QString header = QStringLiteral("# code: python ") +
                                   clock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                   QStringLiteral(" file ");
            QCOMPARE(EditorFixture::readFile(created), header.toUtf8());
            QCOMPARE(h.editorText(), header);
            QCOMPARE(h.w->codepath, created);
            QCOMPARE(h.w->fnamepath, created);
            QCOMPARE(h.w->filepathlabel->text(), created);
            return;
        }
        // Cancelled: the editor has its text back and the current file stays, so the next save
        // writes that text, not an empty editor.
        QCOMPARE(h.editorText(), content);
        QCOMPARE(h.w->codepath, current);
        QCOMPARE(h.w->filepathlabel->text(), current);
        QCOMPARE(EditorFixture::readFile(created), QByteArray("earlier content"));
        h.writeFile("current.py", "changed meanwhile");
        h.w->savexmlpj();
        h.sync();
        QCOMPARE(EditorFixture::readFile(current), content.toUtf8());
    }

    // A page that does not confirm it has emptied the editor ends New after its save.
    void newStopsWhenEditorNotEmptied() {
        EditorFixture h;
        QVERIFY(prepare(h, true, "x = 1\n"));
        const QString current = h.writeFile("current.py", "old");
        makeCurrent(h, true, current);
        h.run("editordelcode = function () { return false; }");
        h.forget();
        h.w->newfile();
        WAIT_VERIFY(h.scripts.contains("editordelcode()"));
        h.sync();
        QCOMPARE(h.asked(), QStringList());
        QCOMPARE(EditorFixture::readFile(current), QByteArray("x = 1\n"));
        QCOMPARE(h.w->codepath, current);
        QCOMPARE(h.w->filepathlabel->text(), current);
    }

    // New in block mode: the create dialog opens at once; the save of the blocks runs while it
    // is open (its save dialog above it) and goes to the file current before New.
    void newInBlockMode_data() {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("createAtOnce"); // the create dialog closes before the blocks' XML arrives
        QTest::addColumn<QDateTime>("clock");

        QTest::newRow("no file, blocks, Yes") << false << kPrintBlock << "yes" << true << false << kMorning;
        QTest::newRow("no file, blocks, No") << false << kPrintBlock << "no" << true << false << kMorning;
        QTest::newRow("no file, no blocks") << false << ""
                                            << "" << true << false << kMorning;
        QTest::newRow("file current") << true << kPrintBlock << "" << true << false << kEvening;
        QTest::newRow("file current, create answered at once")
            << true << kPrintBlock << "" << true << true << kEvening;
        QTest::newRow("file current, create cancelled")
            << true << kPrintBlock << "" << false << false << kMorning;
    }

    void newInBlockMode() {
        QFETCH(bool, hasFile);
        QFETCH(QString, content);
        QFETCH(QString, answer);
        QFETCH(bool, create);
        QFETCH(bool, createAtOnce);
        QFETCH(QDateTime, clock);

        EditorFixture h;
        QVERIFY(prepare(h, false, content));
        h.prompts.clock = clock;
        const QString xml = h.blockXml();
        const QString code = h.blockCode();
        const QString current = h.writeFile("current.xml", "old");
        const QString saved = h.path("saved.xml");
        const QString created = h.writeFile("created.xml", "earlier content");
        if (hasFile)
            makeCurrent(h, false, current);
        const bool saves = hasFile || answer == "yes";
        const QString saveTarget = hasFile ? current : saved;

        h.forget();
        if (!answer.isEmpty())
            h.replies << (answer == "yes" ? EditorFixture::yes() : EditorFixture::no());
        std::function<bool()> createOpen;
        QByteArray savedWhenCreateClosed;
        if (createAtOnce) {
            // The page takes its time over the export, so the dialog closes first.
            h.run("Code.exportxml = (f => function () { const end = Date.now() + 1000; "
                  "while (Date.now() < end) {} return f.apply(this, arguments); })(Code.exportxml)");
            createOpen = [&] {
                savedWhenCreateClosed = EditorFixture::readFile(saveTarget);
                return true;
            };
        } else if (saves) {
            createOpen = [&] { return EditorFixture::readFile(saveTarget) == xml.toUtf8(); };
        }
        h.replies << EditorFixture::choose(create ? created : QString(), createOpen);
        if (answer == "yes")
            h.replies << EditorFixture::choose(saved);

        h.w->newfile();
        WAIT_VERIFY(h.asked().contains(createDialog(false)));
        if (saves)
            WAIT_COMPARE(EditorFixture::readFile(saveTarget), xml.toUtf8());
        h.sync();

        QStringList expected;
        if (!answer.isEmpty())
            expected << kSaveQuestion;
        expected << createDialog(false);
        if (answer == "yes")
            expected << saveDialog(false, 1);
        QCOMPARE(h.asked(), expected);
        if (!saves)
            QCOMPARE(EditorFixture::readFile(saved), QByteArray("<missing>"));
        if (createAtOnce)
            QCOMPARE(savedWhenCreateClosed, QByteArray("old"));

        if (create) {
            const QString header = QStringLiteral("<!--code:blcokly xml") +
                                   clock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                   QStringLiteral(" new file-->");
            QCOMPARE(EditorFixture::readFile(created), header.toUtf8());
            QCOMPARE(h.blockCode(), QString());
            QCOMPARE(h.w->blocklypath, created);
            QCOMPARE(h.w->fnamepath, created);
            QCOMPARE(h.w->filepathlabel->text(), created);
        } else {
            QCOMPARE(EditorFixture::readFile(created), QByteArray("earlier content"));
            QCOMPARE(h.blockCode(), code);
            QCOMPARE(h.w->blocklypath, current);
        }
    }

    void open_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("sameAsLastTaken"); // oldcode holds the page's text
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("choose");

        QTest::newRow("python, empty editor") << true << "" << false << "" << true;
        QTest::newRow("python, text, No") << true << "x = 1\n" << false << "no" << true;
        QTest::newRow("python, text as last taken") << true << "x = 1\n" << true << "" << true;
        QTest::newRow("python, cancelled") << true << "" << false << "" << false;
        QTest::newRow("block, blocks, No") << false << kPrintBlock << false << "no" << true;
        QTest::newRow("block, no blocks, cancelled") << false << "" << false << "" << false;
    }

    void open() {
        QFETCH(bool, python);
        QFETCH(QString, content);
        QFETCH(bool, sameAsLastTaken);
        QFETCH(QString, answer);
        QFETCH(bool, choose);

        EditorFixture h;
        QVERIFY(prepare(h, python, content));
        QString fileText = QStringLiteral("print('opened')\n");
        if (!python) {
            h.setBlocks(kTwoPrintBlocks);
            fileText = h.blockXml();
            h.run("Code.delallblock()");
            if (!content.isEmpty())
                h.setBlocks(content);
        }
        const QString pageBefore = python ? h.editorText() : h.blockXml();
        const QString previous = h.writeFile("previous", "previous");
        makeCurrent(h, python, previous);
        if (sameAsLastTaken)
            h.w->oldcode = python ? content : h.blockCode();
        const QString file = h.writeFile("opened", fileText.toUtf8());
        h.forget();
        if (!answer.isEmpty())
            h.replies << EditorFixture::no();
        h.replies << EditorFixture::choose(choose ? file : QString());

        h.w->openfile();
        WAIT_VERIFY(h.asked().contains(openDialog(python)));
        h.sync();

        QStringList expected;
        if (!answer.isEmpty())
            expected << kSaveQuestion;
        expected << openDialog(python);
        QCOMPARE(h.asked(), expected);
        QCOMPARE(h.w->fnamepath, QString()); // Open does not change it
        QCOMPARE(EditorFixture::readFile(previous), QByteArray("previous"));
        if (choose) {
            QCOMPARE(python ? h.editorText() : h.blockXml(), fileText);
            QCOMPARE(python ? h.w->codepath : h.w->blocklypath, file);
            QCOMPARE(h.w->filepathlabel->text(), file);
            return;
        }
        // Cancelled: the page and the label still show the previous file, but the mode has none,
        // so the next Save asks for a path.
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageBefore);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, QString());
        QCOMPARE(h.w->filepathlabel->text(), previous);
        h.forget();
        h.w->savexmlpj();
        h.sync();
        QCOMPARE(h.asked(), QStringList{saveDialog(python, 0)});
    }

    // Open with unsaved text, answer Yes: the text is saved and Open stops there; the next Open
    // finds the text unchanged and goes straight to the open dialog.
    void openSavesFirstThenStops() {
        EditorFixture h;
        QVERIFY(prepare(h, true, "x = 1\n"));
        const QString saved = h.path("saved.py");
        h.replies << EditorFixture::yes() << EditorFixture::choose(saved);
        h.forget();
        h.w->openfile();
        WAIT_COMPARE(EditorFixture::readFile(saved), QByteArray("x = 1\n"));
        h.sync();
        QCOMPARE(h.asked(), (QStringList{kSaveQuestion, saveDialog(true, 0)}));
        QCOMPARE(h.w->oldcode, std::optional<QString>(QStringLiteral("x = 1\n")));

        h.forget();
        h.w->openfile();
        WAIT_COMPARE(h.asked(), QStringList{openDialog(true)});
    }

    // What Save writes, Open brings back.
    void roundTrip_data() {
        QTest::addColumn<bool>("python");
        QTest::newRow("python file") << true;
        QTest::newRow("block file") << false;
    }

    void roundTrip() {
        QFETCH(bool, python);
        EditorFixture h;
        QVERIFY(
            prepare(h, python,
                    python ? QStringLiteral("# 你好\nfor i in range(3):\n    print(i)\n") : kTwoPrintBlocks));
        const QString text = python ? h.editorText() : h.blockXml();
        const QString code = python ? QString() : h.blockCode();
        const QString file = h.path(python ? "round.py" : "round.xml");
        h.replies << EditorFixture::choose(file);
        h.w->savexmlpj();
        WAIT_COMPARE(h.w->fnamepath, file);

        if (python)
            h.setEditorText(QString());
        else
            h.run("Code.delallblock()");
        h.replies << EditorFixture::choose(file);
        h.w->openfile();
        WAIT_VERIFY(h.asked().contains(openDialog(python)));
        h.sync();
        QCOMPARE(python ? h.editorText() : h.blockXml(), text);
        if (!python)
            QCOMPARE(h.blockCode(), code);
    }

    // A text the system's encoding cannot hold, or a path that cannot be written: a notice naming
    // the file, which keeps what it had; the page keeps its text, and New and Open, which go on
    // after a save, treat it as not saved.
    void saveFails_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("python");
        QTest::addColumn<bool>("folder");
        QTest::newRow("save, text the system's encoding cannot hold") << "save" << true << false;
        QTest::newRow("save, path is a folder") << "save" << true << true;
        QTest::newRow("new, python, path is a folder") << "new" << true << true;
        QTest::newRow("new, block, path is a folder") << "new" << false << true;
        QTest::newRow("open, text the system's encoding cannot hold") << "open" << true << false;
    }

    void saveFails() {
        QFETCH(QString, command);
        QFETCH(bool, python);
        QFETCH(bool, folder);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("print('中文')\n") : kPrintBlock));
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QString pageText = python ? h.editorText() : h.blockXml();
        const QString file = folder ? h.dir.path() : h.writeFile("current", "old");
        const QString created = h.writeFile("created", "earlier content");
        makeCurrent(h, python, file);
        h.forget();

        QStringList expected; // kind@depth of each prompt
        if (command == "save") {
            h.replies << EditorFixture::yes();
            h.w->savexmlpj();
            expected << "Notice@0";
        } else if (command == "open") {
            h.replies << EditorFixture::yes() << EditorFixture::yes();
            h.w->openfile();
            expected << "Confirm@0"
                     << "Notice@0";
        } else if (python) {
            h.replies << EditorFixture::yes();
            h.w->newfile();
            expected << "Notice@0";
        } else {
            // The create dialog opens at once; the failed save's notice comes above it.
            h.replies << EditorFixture::choose(created, [&] { return h.prompts.asked.size() >= 2; })
                      << EditorFixture::yes();
            h.w->newfile();
            expected << "OpenFile@0"
                     << "Notice@1";
        }
        WAIT_COMPARE(h.prompts.texts(EditorFixture::Kind::Notice).size(), 1);
        h.sync();

        QStringList shape;
        for (const QString& a : h.asked())
            shape << a.section('|', 0, 0) + '@' + a.section('|', -1);
        QCOMPARE(shape, expected);
        const QString noticeText = h.prompts.texts(EditorFixture::Kind::Notice).first();
        QVERIFY2(noticeText.contains(file), qPrintable(noticeText));
        if (!folder)
            QCOMPARE(EditorFixture::readFile(file), QByteArray("old"));
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageText);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, file);
        QCOMPARE(h.w->filepathlabel->text(), file);
        QCOMPARE(EditorFixture::readFile(created), QByteArray("earlier content"));
        if (command == "open") {
            // Not taken as saved: the next Open asks again.
            QVERIFY(h.w->oldcode != pageText);
            h.forget();
            h.w->openfile();
            WAIT_VERIFY(!h.asked().isEmpty());
            QCOMPARE(h.asked().first(), kSaveQuestion);
        }
    }

    // Opening a file that is not text in the system's encoding, or not a file: a notice, the page
    // keeps what it shows and the previous file stays current.
    void openFails_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<bool>("folder");
        QTest::newRow("python, not valid text") << true << false;
        QTest::newRow("block, not valid text") << false << false;
        QTest::newRow("python, a folder") << true << true;
    }

    void openFails() {
        QFETCH(bool, python);
        QFETCH(bool, folder);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("x = 1\n") : kPrintBlock));
        const QString previous = h.writeFile("previous", "x = 1\n");
        makeCurrent(h, python, previous);
        h.w->oldcode = python ? h.editorText() : h.blockCode(); // no save question
        const QString pageBefore = python ? h.editorText() : h.blockXml();
        const QString bad = folder ? h.dir.path() : h.writeFile("bad", "<xml>\xff\xfe</xml>");
        h.forget();
        h.replies << EditorFixture::choose(bad) << EditorFixture::yes();
        h.w->openfile();
        WAIT_COMPARE(h.prompts.asked.size(), 2);
        h.sync();
        QCOMPARE(h.prompts.asked[1].kind, EditorFixture::Kind::Notice);
        QVERIFY2(h.prompts.asked[1].text.contains(bad), qPrintable(h.prompts.asked[1].text));
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageBefore);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
    }

    // A file the block page refuses (valid text, but no block XML it knows): the blocks stay, and
    // so does the file they belong to; Save then writes there, never over the refused file.
    void openRefusedBlockFile() {
        EditorFixture h;
        QVERIFY(prepare(h, false, kPrintBlock));
        const QString previous = h.writeFile("previous.xml", "<xml/>");
        makeCurrent(h, false, previous);
        h.w->oldcode = h.blockCode(); // no save question
        const QString before = h.blockXml();
        const QByteArray refusedBytes =
            "<xml xmlns=\"https://developers.google.com/blockly/xml\"><block type=\"no_such_block\"/></xml>";
        const QString refused = h.writeFile("refused.xml", refusedBytes);
        h.forget();
        h.replies << EditorFixture::choose(refused);
        h.w->openfile();
        // All three hold before Open has run; they say something only once the page has been
        // given the file and has answered.
        WAIT_VERIFY(h.scripts.contains("Code.importxml()"));
        h.sync();
        QCOMPARE(h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
        QCOMPARE(h.blockXml(), before);

        h.w->savexmlpj();
        WAIT_COMPARE(EditorFixture::readFile(previous), before.toUtf8());
        QCOMPARE(EditorFixture::readFile(refused), refusedBytes);
    }
};

QTEST_MAIN(tst_filecommands)
#include "tst_filecommands.moc"
