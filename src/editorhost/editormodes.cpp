#include "editormodes.h"

#include "currentfile.h"
#include "mainstate.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "pagestep.h"
#include "pageurls.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QMainWindow>
#include <QWebEngineView>

namespace {

const QString kSwitchTitle = QStringLiteral("提醒");
const QString kSwitchQuestion = QStringLiteral("是否切换模式？");

} // namespace

EditorModes::EditorModes(Workbench& wb, CurrentFile& current, QObject* parent)
    : QObject(parent), m_wb(wb), m_current(current) {}

void EditorModes::tell(const QString& message) {
    m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), message);
}

void EditorModes::pythoncode() {
    // While a switch is on its way to its page, the page shown is not the one the mode names.
    if (m_wb.state->codemode || switching())
        return;
    ++m_pendingSaves;
    const auto sw = std::make_shared<Switch>();
    m_wb.upper->call(
        QStringLiteral("Code.getcode()"),
        pageStep(m_wb.window, m_alive, [this, sw](const PageResult& r) { blockly2code2edit(r, sw); }));
    askAndLoad(PageUrls::editorPage(), sw);
}

void EditorModes::blockcode() {
    if (!m_wb.state->codemode || switching())
        return;
    ++m_pendingSaves;
    const auto sw = std::make_shared<Switch>();
    const int mark = m_current.changeMark();
    m_wb.upper->call(
        QStringLiteral("editorgetcode()"),
        pageStep(m_wb.window, m_alive, [this, mark, sw](const PageResult& r) { savecode2(r, mark, sw); }));
    askAndLoad(PageUrls::blockPage(), sw);
}

void EditorModes::askAndLoad(const QUrl& page, const SwitchState& sw) {
    // The results of the page being left normally arrive while this box is open, and their save
    // steps run inside it. A Yes given after its save failed (the notice came above the question)
    // or its save dialog was cancelled does not leave the page either: its text is nowhere else.
    if (!m_wb.prompts->confirm(m_wb.window, kSwitchTitle, kSwitchQuestion))
        return;
    if (sw->notSaved) {
        if (sw->cancelled)
            tell(QStringLiteral("代码还没有保存，所以没有切换模式。"));
        return;
    }
    m_pendingLoad = page;
    if (m_pendingSaves == 0)
        startLoad();
}

void EditorModes::startLoad() {
    const QUrl page = *m_pendingLoad;
    m_pendingLoad.reset();
    m_switched = true;
    m_loading = true;
    m_wb.browser->load(page);
}

void EditorModes::saveChainDone() {
    if (--m_pendingSaves == 0 && m_pendingLoad)
        startLoad();
}

void EditorModes::blockly2code2edit(const PageResult& code, const SwitchState& sw) {
    // A page that gave nothing leaves the code last taken as it is.
    if (code.hasText())
        m_current.rememberCode(code.textOrEmpty());
    const int mark = m_current.changeMark();
    m_wb.upper->call(
        QStringLiteral("Code.exportxml()"),
        pageStep(m_wb.window, m_alive, [this, mark, sw](const PageResult& r) { savexml2(r, mark, sw); }));
}

void EditorModes::savexml2(const PageResult& xml, int changeMark, const SwitchState& sw) {
    CurrentFile::SaveResult saved;
    // Without an answer from the page there is nothing to save; the file keeps what it has.
    // Whether blocks are worth a new file is decided by the blocks themselves: disabled blocks and
    // loose value blocks make no code, and would be gone on the way back.
    if (xml.hasText()) {
        const QString text = xml.textOrEmpty();
        saved = m_current.save(false, text, CurrentFile::holdsCode(false, text), changeMark);
    }
    finishSave(saved, sw);
}

void EditorModes::savecode2(const PageResult& code, int changeMark, const SwitchState& sw) {
    CurrentFile::SaveResult saved;
    if (code.hasText()) {
        const QString text = code.textOrEmpty();
        saved = m_current.save(true, text, CurrentFile::holdsCode(true, text), changeMark);
    }
    finishSave(saved, sw);
}

void EditorModes::finishSave(const CurrentFile::SaveResult& saved, const SwitchState& sw) {
    // The text is in no file (its save dialog cancelled, or the write failed): the page stays, so
    // its text is not lost, also when Yes came before.
    const bool notSaved =
        saved.outcome == CurrentFile::Saved::Failed || saved.outcome == CurrentFile::Saved::Cancelled;
    if (notSaved) {
        m_pendingLoad.reset();
        if (sw) {
            sw->notSaved = true;
            sw->cancelled = saved.outcome == CurrentFile::Saved::Cancelled;
        }
    }
    saveChainDone();
    if (!saved.error.isEmpty())
        tell(saved.error);
}

void EditorModes::pythoncodeonLoadFinished(bool ok) {
    if (!ok)
        return;
    MainState& s = *m_wb.state;
    QString error;
    QString text = s.oldcode.value_or(QString());
    if (!s.codepath.isEmpty()) {
        const TextFiles::Result r = TextFiles::readProject(s.codepath);
        if (r.ok) {
            text = r.text;
            m_current.setLegacy(true, r.legacy);
        } else {
            // The page cannot show that file, so it must not stay the file the page is saved to.
            error = r.error;
            m_current.setPath(true, QString());
        }
    }
    m_wb.myObj1->setstr(text);
    m_wb.upper->call(QStringLiteral("editorimportcode()"));
    emit currentFileChanged(s.codepath);
    s.codemode = true;
    if (s.codepath.isEmpty())
        m_current.markFresh(true, text);
    else
        m_current.markSaved(true, text);
    if (!error.isEmpty())
        tell(error);
}

void EditorModes::bloclyonLoadFinished(bool ok) {
    if (!ok)
        return;
    MainState& s = *m_wb.state;
    QString error;
    // A fresh page; the blocks of a file, once taken in, count as saved.
    s.codemode = false;
    m_current.markFresh(false, QString());
    if (!s.blocklypath.isEmpty()) {
        const TextFiles::Result r = TextFiles::readProject(s.blocklypath);
        if (r.ok) {
            m_current.setLegacy(false, r.legacy);
            m_wb.myObj1->setstr(r.text);
            // A refused file leaves an empty workspace, which no file stands behind.
            m_current.importBlocks(s.blocklypath, QString(),
                                   [this](const QString& path) { emit currentFileChanged(path); });
        } else {
            error = r.error;
            m_current.setPath(false, QString());
        }
    }
    emit currentFileChanged(s.blocklypath);
    if (!error.isEmpty())
        tell(error);
}

void EditorModes::onLoadFinished1(bool ok) {
    MainState& s = *m_wb.state;
    if (!ok || s.fnamepath.isEmpty())
        return;
    const TextFiles::Result r = TextFiles::readProject(s.fnamepath);
    if (!r.ok) {
        tell(r.error);
        return;
    }
    m_wb.myObj1->setstr(r.text);
    m_wb.upper->call(s.codemode ? QStringLiteral("editorimportcode()") : QStringLiteral("Code.importxml()"));
}

void EditorModes::upperLoadFinished(bool ok) {
    m_loading = false;
    if (!ok)
        return;
    m_wb.state->bloadf = true;
    if (!m_switched) {
        onLoadFinished1(ok);
        return;
    }
    // One set of steps per load: those of the page that has just loaded.
    const QUrl loaded = m_wb.browser->url();
    if (PageUrls::samePage(loaded, PageUrls::editorPage()))
        pythoncodeonLoadFinished(ok);
    else if (PageUrls::samePage(loaded, PageUrls::blockPage()))
        bloclyonLoadFinished(ok);
}
