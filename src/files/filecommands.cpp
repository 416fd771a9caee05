#include "filecommands.h"

#include "currentfile.h"
#include "mainstate.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "pagestep.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QDateTime>
#include <QMainWindow>

namespace {

const QString kNoticeTitle = QStringLiteral("提示");
const QString kSaveQuestion = QStringLiteral("是否保存当前代码?");
const QString kCreateTitle = QStringLiteral("创建文件");
const QString kOpenTitle = QStringLiteral("打开文件");

const QString kPythonGetter = QStringLiteral("editorgetcode()");
const QString kBlockCode = QStringLiteral("Code.getcode()");
const QString kBlockXml = QStringLiteral("Code.exportxml()");
const QString kPythonImport = QStringLiteral("editorimportcode()");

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

QString FileCommands::getterScript() const {
    return m_wb.state->codemode ? kPythonGetter : kBlockCode;
}

// ---- Save

void FileCommands::savexmlpj(SaveDone then) {
    // The text belongs to the page it came from, whatever the mode is when it arrives.
    const bool pythonMode = m_wb.state->codemode;
    m_wb.upper->call(
        pythonMode ? kPythonGetter : kBlockXml,
        pageStep(m_wb.window, m_alive, [this, pythonMode, then = std::move(then)](const PageResult& r) {
            savexml(pythonMode, r, then);
        }));
}

void FileCommands::savexml(bool pythonMode, const PageResult& text, const SaveDone& then) {
    MainState& s = *m_wb.state;
    QString error;
    // A page that gave no text has nothing to save: the file is not overwritten with nothing.
    if (text.hasText()) {
        error = m_current.save(pythonMode, text.textOrEmpty(), true);
        s.fnamepath = m_current.path(pythonMode);
        emit currentFileChanged(s.fnamepath);
    }
    if (!error.isEmpty())
        tell(error);
    if (then)
        then(!error.isEmpty());
}

// ---- New

void FileCommands::newfile() {
    m_wb.upper->call(getterScript(),
                     pageStep(m_wb.window, m_alive, [this](const PageResult& r) { newfile2(r); }));
}

void FileCommands::newfile2(const PageResult& result) {
    MainState& s = *m_wb.state;
    // In block mode this is the code the blocks make, not their XML. No text counts as empty.
    const QString text = result.textOrEmpty();
    if (s.codemode) {
        // A text that could not be saved stays in the editor: New stops there.
        auto saveThenCreate = [this, text] {
            savexmlpj([this, text](bool writeFailed) {
                if (!writeFailed)
                    clearThenCreate(text);
            });
        };
        if (s.codepath.isEmpty() && !text.isEmpty()) {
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
        savexmlpj([pending](bool writeFailed) {
            pending->finished = true;
            pending->writeFailed = writeFailed;
            if (pending->after) {
                auto after = std::move(pending->after);
                pending->after = nullptr;
                after();
            }
        });
        newblockly(pending);
    };
    if (s.blocklypath.isEmpty() && !text.isEmpty()) {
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
    s.fnamepath = m_wb.prompts->openFileName(m_wb.window, kCreateTitle, s.workpath.value_or(QString()),
                                             QStringLiteral("python file(*.py)"));
    QString error;
    if (!s.fnamepath.isEmpty()) {
        const QString path = s.fnamepath;
        const TextFiles::Result w = TextFiles::writeLocal(path, pythonHeader(time));
        if (w.ok) {
            m_current.setPath(true, path);
            const TextFiles::Result r = TextFiles::readLocal(s.codepath);
            if (r.ok) {
                m_wb.myObj1->setstr(r.text);
                m_wb.upper->call(kPythonImport);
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
    s.fnamepath = m_wb.prompts->openFileName(m_wb.window, kCreateTitle, s.workpath.value_or(QString()),
                                             QStringLiteral("xml file(*.xml)"));
    if (s.fnamepath.isEmpty())
        return;
    const QString path = s.fnamepath;
    auto create = [this, path, time, save = std::weak_ptr<PendingSave>(save)] {
        // Blocks that could not be saved are not thrown away.
        if (const auto pending = save.lock(); pending && pending->writeFailed)
            return;
        MainState& st = *m_wb.state;
        // The header goes first: if it cannot be written, the blocks and the current file stay.
        const TextFiles::Result w = TextFiles::writeLocal(path, blockHeader(time));
        if (!w.ok) {
            tell(w.error);
            return;
        }
        st.fnamepath = path;
        m_current.setPath(false, path);
        m_wb.upper->call(QStringLiteral("Code.delallblock()"));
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
    m_wb.upper->call(getterScript(),
                     pageStep(m_wb.window, m_alive, [this](const PageResult& r) { openfile2(r); }));
}

void FileCommands::openfile2(const PageResult& result) {
    MainState& s = *m_wb.state;
    const QString text = result.textOrEmpty();
    if (!text.isEmpty() && (!s.oldcode || *s.oldcode != text)) {
        if (m_wb.prompts->confirm(m_wb.window, kNoticeTitle, kSaveQuestion)) {
            // Saving first ends this Open; the next one finds the text unchanged and opens. A text
            // that could not be saved is not taken as saved, so the next Open asks again.
            savexmlpj([this, text](bool writeFailed) {
                if (!writeFailed)
                    m_current.rememberCode(text);
            });
            return;
        }
    }
    openfile3();
}

void FileCommands::openfile3() {
    MainState& s = *m_wb.state;
    const bool pythonMode = s.codemode;
    const QString previous = m_current.path(pythonMode);
    // A cancelled dialog leaves the mode without a current file.
    const QString path = m_wb.prompts->openFileName(m_wb.window, kOpenTitle, s.workpath.value_or(QString()),
                                                    pythonMode ? QStringLiteral("python files (*.py)")
                                                               : QStringLiteral("xml files (*.xml)"));
    m_current.setPath(pythonMode, path);
    if (path.isEmpty())
        return;
    const TextFiles::Result r = TextFiles::readLocal(path);
    if (!r.ok) {
        // The page keeps the previous file's text, so that file stays the one it is saved to.
        m_current.setPath(pythonMode, previous);
        tell(r.error);
        return;
    }
    m_wb.myObj1->setstr(r.text);
    emit currentFileChanged(path);
    if (pythonMode) {
        m_wb.upper->call(kPythonImport);
        return;
    }
    m_current.importBlocks(path, previous, [this](const QString& shown) { emit currentFileChanged(shown); });
}
