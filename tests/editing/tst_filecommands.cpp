#include "editorfixture.h"
#include "projectfolder.h"
#include "tinydisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QTextCodec>
#include <QWebEngineView>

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
QString createDialog(bool python, int depth = 0) {
    return QStringLiteral("SaveFile|创建文件|%1|%2")
        .arg(filter(python, "python file(*.py)", "xml file(*.xml)"))
        .arg(depth);
}
QString openDialog(bool python) {
    return QStringLiteral("OpenFile|打开文件|%1|0")
        .arg(filter(python, "python files (*.py)", "xml files (*.xml)"));
}
const QString kSaveQuestion = QStringLiteral("Confirm|提示|是否保存当前代码?|0");
const QString kCloseSaveQuestion = QStringLiteral("AskSave|提示|是否保存当前代码?|0");
const QString kGb18030Notice =
    QStringLiteral("这个文件是 GB18030 编码的。\n修改后保存时，它会改存为 UTF-8 编码；"
                   "不修改就不会改动这个文件。");
// Blocks the pupil switched off: they make no code and are work all the same.
const QString kDisabledBlock = QStringLiteral(
    "<xml xmlns=\"https://developers.google.com/blockly/xml\">"
    "<block type=\"text_print\" id=\"d1\" disabled=\"true\" x=\"20\" y=\"20\"><value name=\"TEXT\">"
    "<shadow type=\"text\" id=\"d2\"><field name=\"TEXT\">off</field></shadow></value></block></xml>");

// A program of the given size in bytes, Chinese comments and all.
QString program(int bytes) {
    QString text;
    int line = 0;
    while (text.toUtf8().size() < bytes)
        text += QStringLiteral("# 第 %1 行：小车向前走\nforward(%1)\n").arg(++line);
    while (text.toUtf8().size() > bytes)
        text.chop(1);
    return text;
}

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

// The page's content saved to path, which becomes the current file: nothing is unsaved.
void saveTo(EditorFixture& h, bool python, const QString& path) {
    makeCurrent(h, python, path);
    h.w->savexmlpj();
    h.sync();
}

} // namespace

class tst_filecommands : public QObject {
    Q_OBJECT

private slots:
    // File names with Chinese in them need it.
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
        const QString chosen = h.path(python ? "chosen.py" : "chosen.xml");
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
        const QString created = h.path("created.py");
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
        QCOMPARE(EditorFixture::readFile(created), QByteArray("<missing>"));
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
        // Closing would ask: so does New.
        QTest::newRow("no file, disabled blocks, No")
            << false << kDisabledBlock << "no" << true << false << kMorning;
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
        const QString created = h.path("created.xml");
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
            QCOMPARE(EditorFixture::readFile(created), QByteArray("<missing>"));
            QCOMPARE(h.blockCode(), code);
            QCOMPARE(h.w->blocklypath, current);
        }
    }

    void open_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("saved"); // the page's content is in its current file
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("choose");

        QTest::newRow("python, empty editor") << true << "" << false << "" << true;
        QTest::newRow("python, text, No") << true << "x = 1\n" << false << "no" << true;
        QTest::newRow("python, text saved") << true << "x = 1\n" << true << "" << true;
        QTest::newRow("python, cancelled") << true << "" << false << "" << false;
        QTest::newRow("block, blocks, No") << false << kPrintBlock << false << "no" << true;
        QTest::newRow("block, blocks saved") << false << kPrintBlock << true << "" << true;
        // Closing would ask: so does Open.
        QTest::newRow("block, disabled blocks, No") << false << kDisabledBlock << false << "no" << true;
        QTest::newRow("block, no blocks, cancelled") << false << "" << false << "" << false;
    }

    void open() {
        QFETCH(bool, python);
        QFETCH(QString, content);
        QFETCH(bool, saved);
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
        if (saved)
            saveTo(h, python, previous);
        else
            makeCurrent(h, python, previous);
        const QByteArray previousBytes = saved ? pageBefore.toUtf8() : QByteArray("previous");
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
        QCOMPARE(h.w->fnamepath, saved ? previous : QString()); // Open does not change it
        QCOMPARE(EditorFixture::readFile(previous), previousBytes);
        if (choose) {
            QCOMPARE(python ? h.editorText() : h.blockXml(), fileText);
            QCOMPARE(python ? h.w->codepath : h.w->blocklypath, file);
            QCOMPARE(h.w->filepathlabel->text(), file);
            return;
        }
        // Cancelled: nothing changes. The page and the label still show the previous file, and it
        // is still the one Save writes to, without asking.
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageBefore);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
        h.forget();
        h.w->savexmlpj();
        WAIT_COMPARE(EditorFixture::readFile(previous), pageBefore.toUtf8());
        QCOMPARE(h.asked(), QStringList());
    }

    // Open with unsaved work, answer Yes: the work is saved, then the open dialog comes.
    void openGoesOnAfterSaving_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("content");
        QTest::newRow("python") << true << "x = 1\n";
        QTest::newRow("block, disabled blocks") << false << kDisabledBlock;
    }

    void openGoesOnAfterSaving() {
        QFETCH(bool, python);
        QFETCH(QString, content);
        EditorFixture h;
        QVERIFY(prepare(h, python, content));
        const QString text = python ? h.editorText() : h.blockXml();
        const QString saved = h.path(python ? "saved.py" : "saved.xml");
        const QString opened =
            h.writeFile(python ? "opened.py" : "opened.xml", python ? "y = 2\n" : kTwoPrintBlocks.toUtf8());
        h.replies << EditorFixture::yes() << EditorFixture::choose(saved) << EditorFixture::choose(opened);
        h.forget();
        h.w->openfile();
        WAIT_COMPARE(python ? h.w->codepath : h.w->blocklypath, opened);
        h.sync();
        QCOMPARE(h.asked(), (QStringList{kSaveQuestion, saveDialog(python, 0), openDialog(python)}));
        QCOMPARE(EditorFixture::readFile(saved), text.toUtf8());
        if (python)
            QCOMPARE(h.editorText(), QStringLiteral("y = 2\n"));
        else
            WAIT_COMPARE(h.blockCode(), QStringLiteral("print('one')\nprint('two')\n"));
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

        // The page emptied differs from the file: No to saving it.
        if (python)
            h.setEditorText(QString());
        else
            h.run("Code.delallblock()");
        h.replies << EditorFixture::no() << EditorFixture::choose(file);
        h.w->openfile();
        WAIT_VERIFY(h.asked().contains(openDialog(python)));
        h.sync();
        QCOMPARE(python ? h.editorText() : h.blockXml(), text);
        if (!python)
            QCOMPARE(h.blockCode(), code);
    }

    // A path that cannot be written: a notice naming the file; the page keeps its text, and New
    // and Open, which go on after a save, treat it as not saved.
    void saveFails_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("python");
        QTest::newRow("save") << "save" << true;
        QTest::newRow("new, python") << "new" << true;
        QTest::newRow("new, block") << "new" << false;
        QTest::newRow("open") << "open" << true;
    }

    void saveFails() {
        QFETCH(QString, command);
        QFETCH(bool, python);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("print('中文')\n") : kPrintBlock));
        const QString pageText = python ? h.editorText() : h.blockXml();
        const QString file = h.dir.path();
        const QString created = h.path("created");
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
            expected << "SaveFile@0"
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
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageText);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, file);
        QCOMPARE(h.w->filepathlabel->text(), file);
        QCOMPARE(EditorFixture::readFile(created), QByteArray("<missing>"));
        if (command == "open") {
            // Not taken as saved: the next Open asks again.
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
        saveTo(h, python, previous); // nothing unsaved: no save question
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

    // A block file that could make the page's parser work without end (entities that expand
    // tenfold at each of seven levels, a megabyte of "<!--") or read a file of the
    // computer: opened as a user opens a file, it is refused at once with a notice naming it and
    // saying why, and the page goes on answering with its blocks as they were. The wait is
    // bounded, so a page that hangs fails here instead of holding the test.
    void openHostileBlockFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QString declares = QStringLiteral("DOCTYPE");
        QFile bomb(QStringLiteral(FIXTURE_DIR "/entity-bomb.xml"));
        QVERIFY(bomb.open(QIODevice::ReadOnly));
        QTest::newRow("entity bomb") << bomb.readAll() << declares;
        QTest::newRow("external entity")
            << QByteArray(
                   "<!DOCTYPE xml [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n"
                   "<xml xmlns=\"https://developers.google.com/blockly/xml\"><block type=\"text_print\">"
                   "<value name=\"TEXT\"><shadow type=\"text\"><field name=\"TEXT\">&e;</field>"
                   "</shadow></value></block></xml>")
            << declares;
        QTest::newRow("UTF-8 mark, lower case, after a comment")
            << QByteArray("\xEF\xBB\xBF<!-- x -->\n<!doctype xml [<!ENTITY a \"x\">]><xml>&a;</xml>")
            << declares;
        QTest::newRow("a megabyte of comment openings")
            << QByteArray("<!--").repeated(250000) << QStringLiteral("不是有效的 XML");
    }

    void openHostileBlockFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        EditorFixture h;
        QVERIFY(prepare(h, false, kPrintBlock));
        const QString previous = h.writeFile("previous.xml", kPrintBlock.toUtf8());
        saveTo(h, false, previous); // nothing unsaved: no save question
        const QString before = h.blockXml();
        const QString hostile = h.writeFile("来历不明.xml", bytes);
        h.forget();
        h.replies << EditorFixture::choose(hostile);
        QElapsedTimer clock;
        clock.start();
        h.w->openfile();
        const bool told = EditorFixture::waitFor(
            [&] { return !h.prompts.texts(EditorFixture::Kind::Notice).isEmpty(); }, 10000);
        qInfo("notice after %lld ms", static_cast<long long>(clock.elapsed()));
        QVERIFY2(told, "no notice within 10 s");
        const QString notice = h.prompts.texts(EditorFixture::Kind::Notice).first();
        QVERIFY2(notice.contains(hostile) && notice.contains(reason), qPrintable(notice));
        QCOMPARE(h.prompts.asked.last().title, QString("提示"));
        // The page answers, and it shows the blocks it had; the refused file is not the current one.
        QVERIFY(h.eval(QStringLiteral("1 + 1")).kind() != PageResult::Kind::Nothing);
        QCOMPARE(h.blockXml(), before);
        QCOMPARE(h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
        QCOMPARE(EditorFixture::readFile(hostile), bytes);
    }

    // A file the block page refuses (valid text, but no block XML it knows): the blocks stay, and
    // so does the file they belong to, and a notice names the file and says why; Save then writes
    // there, never over the refused file.
    void openRefusedBlockFile() {
        EditorFixture h;
        QVERIFY(prepare(h, false, kPrintBlock));
        const QString previous = h.writeFile("previous.xml", "<xml/>");
        saveTo(h, false, previous); // nothing unsaved: no save question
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
        const QStringList notices = h.prompts.texts(EditorFixture::Kind::Notice);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(refused) && notices.first().contains("no_such_block"),
                 qPrintable(notices.first()));
        QCOMPARE(h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
        QCOMPARE(h.blockXml(), before);

        h.w->savexmlpj();
        WAIT_COMPARE(EditorFixture::readFile(previous), before.toUtf8());
        QCOMPARE(EditorFixture::readFile(refused), refusedBytes);
    }

    // Yes to "save first", then the save dialog cancelled: nothing was saved, so New and Open stop
    // there, the page keeps its text, and the next Open asks again.
    void cancelledSaveEndsTheCommand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("python");
        QTest::newRow("new, python") << "new" << true;
        QTest::newRow("new, block") << "new" << false;
        QTest::newRow("open, python") << "open" << true;
        QTest::newRow("open, block") << "open" << false;
    }

    void cancelledSaveEndsTheCommand() {
        QFETCH(QString, command);
        QFETCH(bool, python);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("x = 1\n") : kPrintBlock));
        const QString pageText = python ? h.editorText() : h.blockXml();
        const QString created = h.path(python ? "created.py" : "created.xml");
        h.forget();
        h.replies << EditorFixture::yes();
        QStringList expected{kSaveQuestion};
        if (command == "new" && !python) {
            // The create dialog is open at once; the save dialog comes above it and is cancelled,
            // then the create dialog names a file all the same.
            h.replies << EditorFixture::choose(created, [&] { return h.prompts.asked.size() >= 3; })
                      << EditorFixture::choose(QString());
            expected << createDialog(false) << saveDialog(false, 1);
        } else {
            h.replies << EditorFixture::choose(QString());
            expected << saveDialog(python, 0);
        }

        command == "new" ? h.w->newfile() : h.w->openfile();
        WAIT_COMPARE(h.asked(), expected);
        // Whatever the command would do next has been asked of the page by now.
        h.sync();
        h.sync();
        QCOMPARE(h.asked(), expected);
        QVERIFY(!h.scripts.contains("editordelcode()") && !h.scripts.contains("Code.delallblock()"));
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageText);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, QString());
        QCOMPARE(EditorFixture::readFile(created), QByteArray("<missing>"));
        if (command == "open") {
            // Not taken as saved: the next Open asks again.
            h.forget();
            h.w->openfile();
            WAIT_VERIFY(!h.asked().isEmpty());
            QCOMPARE(h.asked().first(), kSaveQuestion);
        }
    }

    // The create dialog lets a new name be typed, adds the mode's extension when none is typed,
    // and replaces an existing file only after asking; No opens the dialog again.
    void createDialogNames_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("replace"); // the answer to the replace question; empty: none asked

        QTest::newRow("python, new name") << true << "新程序.py"
                                          << "新程序.py"
                                          << "";
        QTest::newRow("python, no extension") << true << "新程序"
                                              << "新程序.py"
                                              << "";
        QTest::newRow("block, no extension") << false << "我的小车"
                                             << "我的小车.xml"
                                             << "";
        QTest::newRow("python, existing, replace") << true << "old.py"
                                                   << "old.py"
                                                   << "yes";
        QTest::newRow("block, existing, keep") << false << "old.xml"
                                               << "old.xml"
                                               << "no";
        QTest::newRow("python, existing once the extension is added, keep") << true << "old"
                                                                            << "old.py"
                                                                            << "no";
    }

    void createDialogNames() {
        QFETCH(bool, python);
        QFETCH(QString, typed);
        QFETCH(QString, target);
        QFETCH(QString, replace);
        EditorFixture h;
        QVERIFY(prepare(h, python, QString()));
        h.writeFile("old.py", "earlier content");
        h.writeFile("old.xml", "earlier content");
        const QString targetPath = h.path(target);
        h.forget();
        h.replies << EditorFixture::choose(h.path(typed));
        QStringList expected{createDialog(python)};
        if (!replace.isEmpty()) {
            h.replies << (replace == "yes" ? EditorFixture::yes() : EditorFixture::no());
            expected << QStringLiteral("Confirm|提示|“%1”已经存在。\n要替换它吗？原来的内容将会丢失。|0")
                            .arg(target);
        }
        if (replace == "no") {
            h.replies << EditorFixture::choose(QString());
            expected << createDialog(python);
        }

        h.w->newfile();
        WAIT_COMPARE(h.asked(), expected);
        h.sync();
        QCOMPARE(h.asked(), expected);
        if (replace == "no") {
            QCOMPARE(EditorFixture::readFile(targetPath), QByteArray("earlier content"));
            QCOMPARE(python ? h.w->codepath : h.w->blocklypath, QString());
            return;
        }
        const QString header = python ? QStringLiteral("# code: python 2026-03-04 05:06:07 file ")
                                      : QStringLiteral("<!--code:blcokly xml2026-03-04 05:06:07 new file-->");
        QCOMPARE(EditorFixture::readFile(targetPath), header.toUtf8());
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, targetPath);
        QCOMPARE(h.w->filepathlabel->text(), targetPath);
    }

    // The save dialog likewise: the open dialog's filter lists what Save wrote.
    void saveDialogNames_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("target");  // empty: nothing written
        QTest::addColumn<QString>("replace"); // the answer to the replace question; empty: none asked

        QTest::newRow("python, no extension") << true << "小车"
                                              << "小车.py"
                                              << "";
        QTest::newRow("block, no extension") << false << "小车"
                                             << "小车.xml"
                                             << "";
        QTest::newRow("python, another extension kept") << true << "小车.txt"
                                                        << "小车.txt"
                                                        << "";
        QTest::newRow("block, existing, replace") << false << "old"
                                                  << "old.xml"
                                                  << "yes";
        QTest::newRow("python, existing, keep") << true << "old.py"
                                                << ""
                                                << "no";
    }

    void saveDialogNames() {
        QFETCH(bool, python);
        QFETCH(QString, typed);
        QFETCH(QString, target);
        QFETCH(QString, replace);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("x = 1\n") : kPrintBlock));
        const QString text = python ? h.editorText() : h.blockXml();
        h.writeFile("old.py", "earlier content");
        h.writeFile("old.xml", "earlier content");
        h.forget();
        h.replies << EditorFixture::choose(h.path(typed));
        if (!replace.isEmpty())
            h.replies << (replace == "yes" ? EditorFixture::yes() : EditorFixture::no());
        if (replace == "no")
            h.replies << EditorFixture::choose(QString());

        h.w->savexmlpj();
        WAIT_VERIFY(h.prompts.open == 0 && !h.asked().isEmpty());
        h.sync();
        QCOMPARE(h.asked().size(), replace.isEmpty() ? 1 : replace == "yes" ? 2 : 3);
        if (target.isEmpty()) {
            QCOMPARE(EditorFixture::readFile(h.path("old.py")), QByteArray("earlier content"));
            QCOMPARE(h.w->codepath, QString());
            return;
        }
        QCOMPARE(EditorFixture::readFile(h.path(target)), text.toUtf8());
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, h.path(target));
        QCOMPARE(h.w->filepathlabel->text(), h.path(target));
        if (!target.endsWith(".txt"))
            QVERIFY(QDir(h.dir.path())
                        .entryList({python ? QStringLiteral("*.py") : QStringLiteral("*.xml")})
                        .contains(target));
    }

    // Files are read as UTF-8 (with or without a byte order mark); a file that is not UTF-8 is read
    // as GB18030 when it reads as Chinese text in it, and the pupil is told it will be saved as
    // UTF-8; nearly-UTF-8 text and a marked file that is not UTF-8 are refused, since reading them
    // wrongly and saving would garble them. Files are written as UTF-8 without a mark, whatever the
    // system's encoding: here one that holds no Chinese.
    void encodings_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");   // empty: refused
        QTest::addColumn<QString>("notice"); // on open, %1 the file; empty: none

        const QString program = QStringLiteral("# 小车\nprint('你好，世界')\n");
        const QString blocks = QString(kPrintBlock).replace("hello", QStringLiteral("你好"));
        QTextCodec* gb = QTextCodec::codecForName("GB18030");
        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("python, UTF-8") << true << program.toUtf8() << program << "";
        QTest::newRow("python, UTF-8 with a byte order mark")
            << true << bom + program.toUtf8() << program << "";
        QTest::newRow("python, GB18030") << true << gb->fromUnicode(program) << program << kGb18030Notice;
        QTest::newRow("python, Windows line ends in GB18030")
            << true << gb->fromUnicode(QString(program).replace("\n", "\r\n")) << program << kGb18030Notice;
        QTest::newRow("block, GB18030") << false << gb->fromUnicode(blocks) << blocks << kGb18030Notice;
        QTest::newRow("python, neither")
            << true << QByteArray("x = '\xff\xfe\xfd'\n") << QString()
            << QStringLiteral("文件不是有效的 UTF-8 或 GB18030 文本，没有打开：%1");
        // One Latin-1 letter in Chinese UTF-8 text: every byte falls into GB18030's form (runs of two
        // Chinese characters are three two-byte pairs), and read so the text is garbled.
        QTest::newRow("python, a stray byte in UTF-8")
            << true << QStringLiteral("# 你好世界\nprint('你好')\n").toUtf8() + QByteArray("# caf\xe9s\n")
            << QString()
            << QStringLiteral(
                   "文件是 UTF-8 文本，但第 3 行有不是 UTF-8 的字节。为免保存时把它改坏，没有打开：%1");
        QTest::newRow("python, a byte order mark, then GB18030")
            << true << bom + gb->fromUnicode(program) << QString()
            << QStringLiteral(
                   "文件是 UTF-8 文本，但第 1 行有不是 UTF-8 的字节。为免保存时把它改坏，没有打开：%1");
    }

    void encodings() {
        QFETCH(bool, python);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, notice);
        // A system encoding that holds no Chinese, as under a plain LANG=C.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        EditorFixture h;
        QVERIFY(prepare(h, python, QString()));
        const QString file = h.writeFile(python ? "file.py" : "file.xml", bytes);
        h.forget();
        h.replies << EditorFixture::choose(file) << EditorFixture::yes();
        h.w->openfile();
        WAIT_VERIFY(h.scripts.contains(python ? "editorimportcode()" : "Code.importxml()") ||
                    !h.prompts.texts(EditorFixture::Kind::Notice).isEmpty());
        h.sync();
        QCOMPARE(h.prompts.texts(EditorFixture::Kind::Notice),
                 notice.isEmpty() ? QStringList()
                                  : QStringList{notice.contains("%1") ? notice.arg(file) : notice});

        if (text.isEmpty()) {
            QCOMPARE(h.editorText(), QString());
            QCOMPARE(h.w->codepath, QString());
            return;
        }
        if (python)
            QCOMPARE(h.editorText(), text);
        else
            WAIT_COMPARE(h.blockCode(), QStringLiteral("print('你好')\n"));
        if (!notice.isEmpty()) {
            // Saved unchanged: the file is not rewritten.
            WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - ") + QFileInfo(file).fileName());
            h.w->savexmlpj();
            h.sync();
            QCOMPARE(EditorFixture::readFile(file), bytes);
            QCOMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - ") + QFileInfo(file).fileName());
            if (python)
                h.setEditorText(text + QStringLiteral("# 改了\n"));
            else
                h.setBlocks(QString(kTwoPrintBlocks).replace("two", QStringLiteral("改了")));
        }
        // Saved back as UTF-8 without a mark.
        const QString shown = python ? h.editorText() : h.blockXml();
        h.w->savexmlpj();
        WAIT_COMPARE(EditorFixture::readFile(file), shown.toUtf8());
        QVERIFY(shown.contains(python ? QStringLiteral("你好") : QStringLiteral("改了")));
    }

    // A file bigger than any program for the board is refused before it is read: a notice naming
    // its size, and nothing changes.
    void hugeFile_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("shown"); // the size in the notice; empty: opened
        QTest::newRow("python, 200 MB") << true << qint64(200) * 1024 * 1024 << "200.0 MB";
        QTest::newRow("block, 200 MB") << false << qint64(200) * 1024 * 1024 << "200.0 MB";
        QTest::newRow("python, a byte over 1 MB") << true << qint64(1024 * 1024 + 1) << "1048577 字节";
        QTest::newRow("python, 1 MB") << true << qint64(1024 * 1024) << "";
    }

    void hugeFile() {
        QFETCH(bool, python);
        QFETCH(qint64, size);
        QFETCH(QString, shown);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("x = 1\n") : kPrintBlock));
        const QString previous = h.writeFile("previous", "x = 1\n");
        saveTo(h, python, previous); // nothing unsaved: no save question
        const QString pageBefore = python ? h.editorText() : h.blockXml();
        const QString big = h.path(python ? "big.py" : "big.xml");
        {
            // Lines of a comment; a file this size is sparse and made at once.
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (shown.isEmpty()) {
                const QByteArray line = QByteArray("#") + QByteArray(62, 'x') + '\n';
                for (qint64 n = 0; n < size / line.size(); ++n)
                    f.write(line);
                f.write(QByteArray(int(size % line.size()), '#'));
            } else {
                QVERIFY(f.resize(size));
            }
        }
        QCOMPARE(QFileInfo(big).size(), size);
        h.forget();
        h.replies << EditorFixture::choose(big) << EditorFixture::yes();
        h.w->openfile();
        if (shown.isEmpty()) {
            WAIT_COMPARE(h.w->codepath, big);
            WAIT_COMPARE(h.editorText().size(), int(size));
            return;
        }
        WAIT_COMPARE(h.prompts.texts(EditorFixture::Kind::Notice).size(), 1);
        h.sync();
        QCOMPARE(h.prompts.texts(EditorFixture::Kind::Notice).first(),
                 QStringLiteral("文件太大（%1），超过了 1 MB（1048576 字节）的上限，没有打开：%2")
                     .arg(shown, big));
        QVERIFY(!h.scripts.contains(python ? "editorimportcode()" : "Code.importxml()"));
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageBefore);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
    }

    // A file of the other mode: a Python file is not offered to the block page; block XML goes into
    // the editor only when the user says so.
    void openInTheWrongMode_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("answer"); // to the question in Python mode
        QTest::newRow("python file in block mode") << false << "";
        QTest::newRow("block file in Python mode, Yes") << true << "yes";
        QTest::newRow("block file in Python mode, No") << true << "no";
    }

    void openInTheWrongMode() {
        QFETCH(bool, python);
        QFETCH(QString, answer);
        EditorFixture h;
        QVERIFY(prepare(h, python, python ? QStringLiteral("x = 1\n") : kPrintBlock));
        const QString previous = h.writeFile("previous", "x = 1\n");
        saveTo(h, python, previous); // nothing unsaved: no save question
        const QString pageBefore = python ? h.editorText() : h.blockXml();
        const QString other =
            python ? h.writeFile("小车.xml", kPrintBlock.toUtf8()) : h.writeFile("小车.PY", "print('hi')\n");
        h.forget();
        h.replies << EditorFixture::choose(other);
        if (!answer.isEmpty())
            h.replies << (answer == "yes" ? EditorFixture::yes() : EditorFixture::no());
        else
            h.replies << EditorFixture::yes();
        h.w->openfile();
        WAIT_COMPARE(h.prompts.asked.size(), 2);
        h.sync();

        const ScriptedPrompts::Asked second = h.prompts.asked[1];
        if (!python) {
            QCOMPARE(second.kind, EditorFixture::Kind::Notice);
            QCOMPARE(second.text, QStringLiteral("这是 Python 文件，请先切换到 Python 模式再打开。"));
        } else {
            QCOMPARE(second.kind, EditorFixture::Kind::Confirm);
            QCOMPARE(second.text, QStringLiteral("这是图块文件（.xml），应在图块模式中打开。\n"
                                                 "仍要在 Python 模式中把它当作文本打开吗？"));
        }
        QVERIFY(!h.scripts.contains("Code.importxml()"));
        if (answer == "yes") {
            QCOMPARE(h.editorText(), kPrintBlock);
            QCOMPARE(h.w->codepath, other);
            QCOMPARE(h.w->filepathlabel->text(), other);
            return;
        }
        QCOMPARE(python ? h.editorText() : h.blockXml(), pageBefore);
        QCOMPARE(python ? h.w->codepath : h.w->blocklypath, previous);
        QCOMPARE(h.w->filepathlabel->text(), previous);
    }

    // Closing the window with work not saved: after "quit?", the save question; Yes saves through
    // Save and the window closes only once the text is in a file; Cancel keeps the window.
    void closeWithUnsavedWork_data() {
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("state"); // "fresh", "text", "opened", "opened, changed", "gone"
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QString>("save");   // the answer to the save question; empty: not asked
        QTest::addColumn<QString>("dialog"); // the save dialog: "choose", "cancel"; empty: none
        QTest::addColumn<bool>("closes");

        QTest::newRow("python, fresh") << true << "fresh" << true << ""
                                       << "" << true;
        QTest::newRow("python, text, No") << true << "text" << true << "no"
                                          << "" << true;
        QTest::newRow("python, text, Yes, saved") << true << "text" << true << "yes"
                                                  << "choose" << true;
        QTest::newRow("python, text, Yes, cancelled") << true << "text" << true << "yes"
                                                      << "cancel" << false;
        QTest::newRow("python, text, quit No") << true << "text" << false << ""
                                               << "" << false;
        // Cancel, Escape or the box's close button: the window stays with the work.
        QTest::newRow("python, text, Cancel") << true << "text" << true << "cancel"
                                              << "" << false;
        QTest::newRow("block, blocks, Cancel") << false << "text" << true << "cancel"
                                               << "" << false;
        QTest::newRow("python, opened") << true << "opened" << true << ""
                                        << "" << true;
        QTest::newRow("python, opened, changed, Yes") << true << "opened, changed" << true << "yes"
                                                      << "" << true;
        QTest::newRow("python, opened, changed, write fails") << true << "gone" << true << "yes"
                                                              << "" << false;
        QTest::newRow("block, fresh") << false << "fresh" << true << ""
                                      << "" << true;
        QTest::newRow("block, opened") << false << "opened" << true << ""
                                       << "" << true;
        QTest::newRow("block, opened, changed, No") << false << "opened, changed" << true << "no"
                                                    << "" << true;
        QTest::newRow("block, blocks, Yes, saved") << false << "text" << true << "yes"
                                                   << "choose" << true;
    }

    void closeWithUnsavedWork() {
        QFETCH(bool, python);
        QFETCH(QString, state);
        QFETCH(bool, quit);
        QFETCH(QString, save);
        QFETCH(QString, dialog);
        QFETCH(bool, closes);
        EditorFixture h;
        QVERIFY(prepare(h, python, QString()));
        h.w->show();
        const QString opened = h.writeFile(python ? "opened.py" : "opened.xml", "");
        QString content = QStringLiteral("x = 1\n");
        if (state.startsWith("opened") || state == "gone") {
            if (!python) {
                h.setBlocks(kPrintBlock);
                content = h.blockXml();
                h.run("Code.delallblock()");
            }
            h.writeFile(python ? "opened.py" : "opened.xml", content.toUtf8());
            h.replies << EditorFixture::choose(opened);
            h.w->openfile();
            WAIT_COMPARE(python ? h.editorText() : h.blockXml(), content);
            h.sync();
        }
        if (state == "text" || state == "opened, changed" || state == "gone") {
            if (python)
                h.setEditorText(QStringLiteral("y = 2\n"));
            else
                h.setBlocks(kTwoPrintBlocks);
        }
        if (state == "gone") {
            QVERIFY(QFile::remove(opened));
            QVERIFY(QDir().mkdir(opened));
        }
        const QString pageText = python ? h.editorText() : h.blockXml();
        const QString chosen = h.path(python ? "chosen.py" : "chosen.xml");
        h.forget();
        h.replies << (quit ? EditorFixture::yes() : EditorFixture::no());
        QStringList expected{QStringLiteral("Confirm|提示|确认退出软件吗?|0")};
        if (!save.isEmpty()) {
            h.replies << (save == "yes"      ? EditorFixture::yes()
                          : save == "cancel" ? EditorFixture::cancel()
                                             : EditorFixture::no());
            expected << kCloseSaveQuestion;
        }
        if (!dialog.isEmpty()) {
            h.replies << EditorFixture::choose(dialog == "choose" ? chosen : QString());
            expected << saveDialog(python, 0);
        }
        if (state == "gone") {
            h.replies << EditorFixture::yes();
            expected << QStringLiteral("Notice|提示|无法写入文件：%1").arg(opened);
        }

        const bool closed = h.w->close();
        QCOMPARE(closed, closes);
        QCOMPARE(h.w->isVisible(), !closes);
        QStringList asked = h.asked();
        if (state == "gone" && asked.size() == expected.size())
            asked.last() = asked.last().section('\n', 0, 0);
        QCOMPARE(asked, expected);
        if (dialog == "choose")
            QCOMPARE(EditorFixture::readFile(chosen), pageText.toUtf8());
        else
            QCOMPARE(EditorFixture::readFile(chosen), QByteArray("<missing>"));
        if (state == "opened, changed")
            QCOMPARE(EditorFixture::readFile(opened), save == "yes" ? pageText.toUtf8() : content.toUtf8());
        if (!closes)
            QCOMPARE(python ? h.editorText() : h.blockXml(), pageText);
    }

    // A save that does not fit on the disk: the file keeps what it had, a notice says why, and the
    // work stays marked unsaved.
    void fullDisk() {
        EditorFixture h;
        QVERIFY(prepare(h, true, QString()));
        const QString disk = h.path("disk");
        QVERIFY(QDir().mkdir(disk));
        TinyDisk::Mount mount(disk, QStringLiteral("size=64k"));
        if (!mount.error.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + mount.error));
        const QByteArray old = program(36634).toUtf8();
        const QString file = disk + QStringLiteral("/小车.py");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
        }
        h.replies << EditorFixture::choose(file);
        h.w->openfile();
        WAIT_COMPARE(h.editorText().toUtf8(), old);
        // The pupil adds a line; the program no longer fits beside its old copy.
        QVERIFY(h.typeInEditor(QStringLiteral("x")));
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 小车.py *"));
        h.forget();
        h.replies << EditorFixture::yes();

        h.w->savexmlpj();
        WAIT_COMPARE(h.prompts.texts(EditorFixture::Kind::Notice).size(), 1);
        h.sync();

        const QString notice = h.prompts.texts(EditorFixture::Kind::Notice).first();
        QVERIFY2(notice.startsWith(QStringLiteral("无法写入文件：") + file +
                                   QStringLiteral("\n原因：磁盘空间不足")),
                 qPrintable(notice));
        QCOMPARE(EditorFixture::readFile(file), old);
        QCOMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 小车.py *"));
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("小车.py")});
    }

    // A text over the limit is not saved, so every file saved can be opened again.
    void saveOverTheLimit() {
        EditorFixture h;
        QVERIFY(prepare(h, true, QStringLiteral("x = 1\n")));
        const QString file = h.writeFile("big.py", "x = 1\n");
        saveTo(h, true, file);
        h.setEditorText(QString(1024 * 1024 + 1, QLatin1Char('#')));
        h.forget();
        h.replies << EditorFixture::yes();
        h.w->savexmlpj();
        WAIT_COMPARE(
            h.prompts.texts(EditorFixture::Kind::Notice),
            QStringList{QStringLiteral("代码太大（1048577 字节），超过了 1 MB（1048576 字节）的上限，"
                                       "没有保存。文件没有改动：") +
                        file});
        QCOMPARE(EditorFixture::readFile(file), QByteArray("x = 1\n"));
    }

    // The dialogs start in the pupil's own folder in the documents, made on first use, where a bare
    // name lands too; then in the folder last used, also in a later run; never in the program's.
    void dialogsStartInThePupilsFolder() {
        EditorFixture h;
        QVERIFY(prepare(h, true, QStringLiteral("x = 1\n")));
        const QString pupil = h.pupilFolder();
        QVERIFY(!QFileInfo::exists(pupil));
        h.replies << EditorFixture::choose(QStringLiteral("小车"));
        h.w->savexmlpj();
        WAIT_COMPARE(h.w->codepath, pupil + QStringLiteral("/小车.py"));
        QCOMPARE(EditorFixture::readFile(pupil + QStringLiteral("/小车.py")), QByteArray("x = 1\n"));
        QCOMPARE(h.prompts.asked.first().dir, pupil);

        // Opened from elsewhere: the next dialogs start there.
        const QString other = h.writeFile("other.py", "y = 2\n");
        h.forget();
        h.replies << EditorFixture::choose(other);
        h.w->openfile();
        WAIT_COMPARE(h.editorText(), QStringLiteral("y = 2\n"));
        QCOMPARE(h.prompts.asked.first().dir, pupil);

        // A later run.
        h.w.reset();
        h.w = std::make_unique<micropythongui>(&h.prompts);
        QVERIFY(h.start() && h.enterPython());
        h.setEditorText(QStringLiteral("z = 3\n"));
        h.replies << EditorFixture::choose(QString());
        h.w->savexmlpj();
        WAIT_COMPARE(h.prompts.asked.size(), 1);
        QCOMPARE(h.prompts.asked.first().dir, h.dir.path());

        // A file chosen beside the program is no reason to start there (the tests run in the run
        // folder, where the pages are).
        QVERIFY(QFileInfo::exists(QStringLiteral("blockly_index")));
        ProjectFolder::remember(QDir::current().absoluteFilePath(QStringLiteral("小车.py")));
        h.forget();
        h.replies << EditorFixture::choose(QString());
        h.w->savexmlpj();
        WAIT_COMPARE(h.prompts.asked.size(), 1);
        QCOMPARE(h.prompts.asked.first().dir, h.dir.path());
    }

    // The title names the program, the current file, and marks changes not saved yet.
    void title() {
        EditorFixture h;
        QVERIFY(prepare(h, true, QString()));
        h.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.w.get()));
        QCOMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 未命名"));

        const QString file = h.writeFile("我的小车.py", "x = 1\n");
        h.replies << EditorFixture::choose(file);
        h.w->openfile();
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 我的小车.py"));

        // The user types, once the editor has the keyboard.
        h.w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.w.get()));
        h.w->browser->setFocus();
        WAIT_VERIFY(h.eval(QStringLiteral("document.hasFocus()")).isTrue());
        QTest::keyClicks(h.w->browser->focusProxy(), QStringLiteral("y"));
        WAIT_VERIFY(h.editorText().contains('y'));
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 我的小车.py *"));
        // Typed away again: nothing differs from the file.
        QTest::keyClick(h.w->browser->focusProxy(), Qt::Key_Backspace);
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 我的小车.py"));
        QTest::keyClicks(h.w->browser->focusProxy(), QStringLiteral("z"));
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 我的小车.py *"));
        h.w->savexmlpj();
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 我的小车.py"));
        QVERIFY(EditorFixture::readFile(file).contains('z'));

        // Back in block mode, which has no file: a fresh workspace is nothing to save.
        h.replies << EditorFixture::yes();
        h.w->blockcode();
        WAIT_VERIFY(!h.w->codemode);
        WAIT_COMPARE(h.w->windowTitle(), QStringLiteral("小车编程助手 - 未命名"));
    }
};

int main(int argc, char* argv[]) {
    // Before any thread: the tiny disks stay in this process.
    TinyDisk::enterPrivateMountNamespace();
    QTEST_MAIN_IMPL(tst_filecommands)
}
#include "tst_filecommands.moc"
