#include "filecommands.h"

#include "currentfile.h"
#include "mainstate.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "pagestep.h"
#include "projectfolder.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>

#include <optional>

namespace {

const QString kNoticeTitle = QStringLiteral("提示");
const QString kSaveQuestion = QStringLiteral("是否保存当前代码?");
const QString kCreateTitle = QStringLiteral("创建文件");
const QString kOpenTitle = QStringLiteral("打开文件");

const QString kPythonGetter = QStringLiteral("editorgetcode()");
const QString kBlockXml = QStringLiteral("Code.exportxml()");
const QString kPythonImport = QStringLiteral("editorimportcode()");

using Saved = CurrentFile::Saved;

bool hasSuffix(const QString& path, const char* suffix) {
    return QFileInfo(path).suffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

// Runs nested event loops until done holds, or until timeoutMs have passed (never, when negative).
void waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer limit;
    if (timeoutMs >= 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(timeoutMs);
    }
    if (!done())
        loop.exec();
}

QString headerTime(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString pythonHeader(const QDateTime& time) {
    return QStringLiteral("# code: python ") + headerTime(time) + QStringLiteral(" file ");
}

QString blockHeader(const QDateTime& time) {
    return QStringLiteral("<!--code:blcokly xml") + headerTime(time) + QStringLiteral(" new file-->");
}

} // namespace

FileCommands::FileCommands(Workbench& wb, CurrentFile& current, QObject* parent)
    : QObject(parent), m_wb(wb), m_current(current) {}

void FileCommands::tell(const QString& message) {
    m_wb.prompts->notice(m_wb.window, kNoticeTitle, message);
}

// ---- Save

void FileCommands::savexmlpj(SaveDone then) {
    // The text belongs to the page it came from, whatever the mode is when it arrives.
    const bool pythonMode = m_wb.state->codemode;
    const int mark = m_current.changeMark();
    m_wb.upper->call(
        pythonMode ? kPythonGetter : kBlockXml,
        pageStep(m_wb.window, m_alive, [this, pythonMode, mark, then = std::move(then)](const PageResult& r) {
            savexml(pythonMode, r, then, mark);
        }));
}

void FileCommands::savexml(bool pythonMode, const PageResult& text, const SaveDone& then, int changeMark) {
    MainState& s = *m_wb.state;
    CurrentFile::SaveResult saved;
    // A page that gave no text has nothing to save: the file is not overwritten with nothing.
    if (text.hasText()) {
        saved = m_current.save(pythonMode, text.textOrEmpty(), true, changeMark);
        s.fnamepath = m_current.path(pythonMode);
        emit currentFileChanged(s.fnamepath);
    }
    if (!saved.error.isEmpty())
        tell(saved.error);
    if (then)
        then(saved.outcome);
}

// ---- New

void FileCommands::newfile() {
    m_wb.upper->call(CurrentFile::textScript(m_wb.state->codemode),
                     pageStep(m_wb.window, m_alive, [this](const PageResult& r) { newfile2(r); }));
}

void FileCommands::newfile2(const PageResult& result) {
    MainState& s = *m_wb.state;
    // In block mode this is the blocks' XML: blocks that make no code are work all the same. No
    // text counts as empty.
    const QString text = result.textOrEmpty();
    // What is not saved, as closing finds it; a page that gave nothing holds nothing to lose.
    const bool unsaved = result.hasText() && m_current.unsaved(s.codemode, text);
    if (s.codemode) {
        // A text that was not saved (a cancelled save dialog, a failed write) stays in the
        // editor: New stops there.
        auto saveThenCreate = [this, text] {
            savexmlpj([this, text](Saved outcome) {
                if (outcome != Saved::Cancelled && outcome != Saved::Failed)
                    clearThenCreate(text);
            });
        };
        if (s.codepath.isEmpty() && unsaved) {
            if (m_wb.prompts->confirm(m_wb.window, kNoticeTitle, kSaveQuestion))
                saveThenCreate();
            else
                clearThenCreate(text);
        } else if (s.codepath.isEmpty()) {
            clearThenCreate(text);
        } else {
            saveThenCreate();
        }
        return;
    }

    // Block mode: the create dialog opens at once; the save's text normally arrives while it is
    // open, and a save dialog then opens above it.
    auto saveAndCreate = [this] {
        auto pending = std::make_shared<PendingSave>();
        savexmlpj([pending](Saved outcome) {
            pending->finished = true;
            pending->stopped = outcome == Saved::Cancelled || outcome == Saved::Failed;
            if (pending->after) {
                auto after = std::move(pending->after);
                pending->after = nullptr;
                after();
            }
        });
        newblockly(pending);
    };
    if (s.blocklypath.isEmpty() && unsaved) {
        if (m_wb.prompts->confirm(m_wb.window, kNoticeTitle, kSaveQuestion))
            saveAndCreate();
        else
            newblockly();
    } else if (s.blocklypath.isEmpty()) {
        newblockly();
    } else {
        saveAndCreate();
    }
}

void FileCommands::clearThenCreate(const QString& taken) {
    m_wb.upper->call(
        QStringLiteral("editordelcode()"),
        pageStep(m_wb.window, m_alive, [this, taken](const PageResult& r) { newfile1(r, taken); }));
}

void FileCommands::newfile1(const PageResult& cleared, const QString& taken) {
    MainState& s = *m_wb.state;
    if (!s.codemode || !cleared.isTrue())
        return;
    const QDateTime time = m_wb.prompts->now();
    s.fnamepath = m_current.choosePath(true, kCreateTitle);
    QString error;
    if (!s.fnamepath.isEmpty()) {
        const QString path = s.fnamepath;
        const TextFiles::Result w = TextFiles::writeProject(path, pythonHeader(time));
        if (w.ok) {
            m_current.setPath(true, path);
            const TextFiles::Result r = TextFiles::readProject(s.codepath);
            if (r.ok) {
                m_wb.myObj1->setstr(r.text);
                m_wb.upper->call(kPythonImport);
                m_current.markSaved(true, r.text);
            } else {
                error = r.error;
            }
            emit currentFileChanged(s.codepath);
            if (!error.isEmpty())
                tell(error);
            return;
        }
        error = w.error;
    }
    // No new file: the editor gets back the text New took from it, so the previous file (still
    // current) is not overwritten with an empty editor by the next save.
    m_wb.myObj1->setstr(taken);
    m_wb.upper->call(kPythonImport);
    if (!error.isEmpty())
        tell(error);
}

void FileCommands::newblockly(const std::shared_ptr<PendingSave>& save) {
    MainState& s = *m_wb.state;
    const QDateTime time = m_wb.prompts->now();
    s.fnamepath = m_current.choosePath(false, kCreateTitle);
    if (s.fnamepath.isEmpty())
        return;
    const QString path = s.fnamepath;
    auto create = [this, path, time, save = std::weak_ptr<PendingSave>(save)] {
        // Blocks that were not saved are not thrown away.
        if (const auto pending = save.lock(); pending && pending->stopped)
            return;
        MainState& st = *m_wb.state;
        // The header goes first: if it cannot be written, the blocks and the current file stay.
        const TextFiles::Result w = TextFiles::writeProject(path, blockHeader(time));
        if (!w.ok) {
            tell(w.error);
            return;
        }
        st.fnamepath = path;
        m_current.setPath(false, path);
        m_wb.upper->call(QStringLiteral("Code.delallblock()"));
        // The new file holds only its header: an empty workspace.
        m_current.markFresh(false, QString());
        emit currentFileChanged(st.blocklypath);
    };
    // When the dialog closed before the blocks' XML arrived, the save of the old blocks must
    // still go to the file that was current, not into the new one.
    if (save && !save->finished)
        save->after = create;
    else
        create();
}

// ---- Open

void FileCommands::openfile() {
    m_wb.upper->call(CurrentFile::textScript(m_wb.state->codemode),
                     pageStep(m_wb.window, m_alive, [this](const PageResult& r) { openfile2(r); }));
}

void FileCommands::openfile2(const PageResult& result) {
    const bool pythonMode = m_wb.state->codemode;
    // What is not saved, as closing finds it (blocks that make no code included).
    if (result.hasText() && m_current.unsaved(pythonMode, result.textOrEmpty()) &&
        m_wb.prompts->confirm(m_wb.window, kNoticeTitle, kSaveQuestion)) {
        // Open goes on once the text is in a file; a text that was not saved (save dialog
        // cancelled, write failed) stays on the page, and Open ends there.
        savexmlpj([this, pythonMode](Saved outcome) {
            if (outcome == Saved::Written && m_wb.state->codemode == pythonMode)
                openfile3();
        });
        return;
    }
    openfile3();
}

void FileCommands::openfile3() {
    MainState& s = *m_wb.state;
    const bool pythonMode = s.codemode;
    const QString previous = m_current.path(pythonMode);
    // A cancelled dialog changes nothing: the page and the label still show the previous file,
    // and it stays the one the page is saved to.
    const QString start = m_current.dialogFolder();
    const QString path =
        ProjectFolder::resolve(m_wb.prompts->openFileName(m_wb.window, kOpenTitle, start,
                                                          pythonMode ? QStringLiteral("python files (*.py)")
                                                                     : QStringLiteral("xml files (*.xml)")),
                               start);
    if (path.isEmpty())
        return;
    m_current.rememberFolder(path);
    // A file of the other mode: blocks cannot be made from Python text; block XML in the editor
    // is rarely what a pupil means, but may be wanted to look into a file.
    if (!pythonMode && hasSuffix(path, "py")) {
        tell(QStringLiteral("这是 Python 文件，请先切换到 Python 模式再打开。"));
        return;
    }
    if (pythonMode && hasSuffix(path, "xml") &&
        !m_wb.prompts->confirm(m_wb.window, kNoticeTitle,
                               QStringLiteral("这是图块文件（.xml），应在图块模式中打开。\n"
                                              "仍要在 Python 模式中把它当作文本打开吗？")))
        return;
    const TextFiles::Result r = TextFiles::readProject(path);
    if (!r.ok) {
        // The page keeps the previous file's text, so that file stays the one it is saved to.
        tell(r.error);
        return;
    }
    m_current.setPath(pythonMode, path);
    m_current.setLegacy(pythonMode, r.legacy);
    m_wb.myObj1->setstr(r.text);
    emit currentFileChanged(path);
    if (pythonMode) {
        m_wb.upper->call(kPythonImport);
        m_current.markSaved(true, r.text);
    } else {
        m_current.importBlocks(path, previous,
                               [this](const QString& shown) { emit currentFileChanged(shown); });
    }
    if (r.legacy)
        tell(QStringLiteral("这个文件是 GB18030 编码的。\n修改后保存时，它会改存为 UTF-8 编码；"
                            "不修改就不会改动这个文件。"));
}

// ---- Closing

bool FileCommands::mayClose() {
    const bool pythonMode = m_wb.state->codemode;
    // The page is asked afresh: its last change report may still be on the way.
    auto text = std::make_shared<std::optional<PageResult>>();
    m_wb.upper->call(CurrentFile::textScript(pythonMode),
                     pageStep(m_wb.window, m_alive, [text](const PageResult& r) { *text = r; }));
    // A page that does not answer (hung, or gone) cannot hold the program open.
    waitUntil([text] { return text->has_value(); }, 10000);
    if (!text->has_value() || !(*text)->hasText() || m_wb.state->codemode != pythonMode ||
        !m_current.unsaved(pythonMode, (*text)->textOrEmpty()))
        return true;
    // Cancel, Escape and the box's close button keep the window open with the work.
    const Prompts::SaveAnswer answer = m_wb.prompts->askSave(m_wb.window, kNoticeTitle, kSaveQuestion);
    if (answer != Prompts::SaveAnswer::Save)
        return answer == Prompts::SaveAnswer::Discard;
    // The Save command, as from the toolbar; the window closes only once the text is in a file.
    auto outcome = std::make_shared<std::optional<Saved>>();
    savexmlpj([outcome](Saved o) { *outcome = o; });
    // No limit while the user is in the save dialog; a page that stopped answering ends the wait.
    waitUntil([outcome] { return outcome->has_value(); }, 60000);
    return outcome->has_value() && **outcome == Saved::Written;
}
