#include "currentfile.h"

#include "mainstate.h"
#include "pagechannel.h"
#include "pagestep.h"
#include "projectfolder.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>

CurrentFile::CurrentFile(Workbench& wb, QObject* parent) : QObject(parent), m_wb(wb) {}

QString CurrentFile::path(bool pythonMode) const {
    return pythonMode ? m_wb.state->codepath : m_wb.state->blocklypath;
}

void CurrentFile::setPath(bool pythonMode, const QString& path) {
    QString& current = pythonMode ? m_wb.state->codepath : m_wb.state->blocklypath;
    if (current != path)
        m_legacy[pythonMode] = false;
    current = path;
}

void CurrentFile::rememberCode(const QString& code) {
    m_wb.state->oldcode = code;
}

CurrentFile::SaveResult CurrentFile::save(bool pythonMode, const QString& text, bool askWhenNone,
                                          int changeMark) {
    SaveResult result;
    if (path(pythonMode).isEmpty()) {
        if (!askWhenNone)
            return result;
        setPath(pythonMode, choosePath(pythonMode, QStringLiteral("保存")));
        if (path(pythonMode).isEmpty()) {
            result.outcome = Saved::Cancelled;
            return result;
        }
    }
    result.outcome = Saved::Written;
    // A file read as GB18030 and not changed stays as it is: what it holds is what is shown.
    const bool unchanged =
        m_legacy[pythonMode] && !m_saved[pythonMode].isEmpty() && text == m_saved[pythonMode];
    if (!unchanged) {
        // The empty text is written too while a file is current.
        const TextFiles::Result w = TextFiles::writeProject(path(pythonMode), text);
        if (!w.ok) {
            result.outcome = Saved::Failed;
            result.error = w.error;
            return result;
        }
        m_legacy[pythonMode] = false;
    }
    m_saved[pythonMode] = text;
    // Edits reported since the text was taken may not be in it.
    if (changeMark == m_changes)
        setUnsaved(pythonMode, false);
    else
        refresh();
    return result;
}

QString CurrentFile::choosePath(bool pythonMode, const QString& title) {
    const QString filter =
        pythonMode ? QStringLiteral("python file(*.py)") : QStringLiteral("xml file(*.xml)");
    for (;;) {
        const QString start = dialogFolder();
        QString chosen =
            ProjectFolder::resolve(m_wb.prompts->saveFileName(m_wb.window, title, start, filter), start);
        if (chosen.isEmpty())
            return chosen;
        const QFileInfo info(chosen);
        if (info.suffix().isEmpty())
            chosen += pythonMode ? QStringLiteral(".py") : QStringLiteral(".xml");
        const QFileInfo target(chosen);
        if (!target.exists() ||
            m_wb.prompts->confirm(
                m_wb.window, QStringLiteral("提示"),
                QStringLiteral("“%1”已经存在。\n要替换它吗？原来的内容将会丢失。").arg(target.fileName()))) {
            rememberFolder(chosen);
            return chosen;
        }
    }
}

QString CurrentFile::dialogFolder() {
    const QString folder = ProjectFolder::startFolder();
    m_wb.state->workpath = folder;
    return folder;
}

void CurrentFile::rememberFolder(const QString& path) {
    ProjectFolder::remember(path);
}

void CurrentFile::importBlocks(const QString& imported, const QString& fallback,
                               std::function<void(const QString&)> shown) {
    m_wb.upper->call(
        QStringLiteral("Code.importxml()"),
        pageStep(m_wb.window, m_alive,
                 [this, imported, fallback, shown = std::move(shown)](const PageResult& result) {
                     MainState& s = *m_wb.state;
                     if (s.blocklypath != imported)
                         return;
                     const bool refused =
                         result.hasText() || (result.kind() == PageResult::Kind::Truth && !result.isTrue());
                     if (!refused) {
                         // The page writes the blocks in its own form; that form is what later
                         // texts of the page are compared with.
                         m_wb.upper->call(
                             textScript(false),
                             pageStep(m_wb.window, m_alive, [this, imported](const PageResult& xml) {
                                 if (xml.hasText() && m_wb.state->blocklypath == imported)
                                     markSaved(false, xml.textOrEmpty());
                             }));
                         return;
                     }
                     setPath(false, fallback);
                     if (!s.codemode)
                         shown(fallback);
                     tellRefused(imported, result.textOrEmpty());
                 }));
}

void CurrentFile::tellRefused(const QString& path, const QString& why) {
    // The path and the page's reason (which may quote the file: names of blocks it does not know)
    // go below a first line of the program's own, which alone decides whether the box reads its
    // text as markup; the reason is cut short.
    constexpr int kMaxReason = 200;
    QString text = QStringLiteral("没有打开积木文件：\n%1").arg(path);
    if (!why.isEmpty())
        text +=
            QLatin1Char('\n') + (why.size() > kMaxReason ? why.left(kMaxReason) + QStringLiteral("…") : why);
    m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), text);
}

bool CurrentFile::holdsCode(bool pythonMode, const QString& pageText) {
    if (pythonMode)
        return !pageText.isEmpty();
    // Disabled blocks and loose value blocks make no code and still are the pupil's work.
    static const QRegularExpression block(QStringLiteral("<(block|shadow)[\\s/>]"));
    return block.match(pageText).hasMatch();
}

bool CurrentFile::unsaved(bool pythonMode, const QString& pageText) const {
    const QString& saved = m_saved[pythonMode];
    return saved.isEmpty() ? holdsCode(pythonMode, pageText) : pageText != saved;
}

void CurrentFile::markSaved(bool pythonMode, const QString& text) {
    m_saved[pythonMode] = text;
    setUnsaved(pythonMode, false);
}

void CurrentFile::markFresh(bool pythonMode, const QString& pageText) {
    m_saved[pythonMode].clear();
    setUnsaved(pythonMode, holdsCode(pythonMode, pageText));
}

void CurrentFile::pageChanged() {
    ++m_changes;
    refresh();
}

QString CurrentFile::textScript(bool pythonMode) {
    return pythonMode ? QStringLiteral("editorgetcode()") : QStringLiteral("Code.exportxml()");
}

void CurrentFile::setUnsaved(bool pythonMode, bool unsaved) {
    if (pythonMode != m_wb.state->codemode || unsaved == m_unsaved)
        return;
    m_unsaved = unsaved;
    emit unsavedChanged(unsaved);
}

void CurrentFile::refresh() {
    // One question at a time; edits reported meanwhile are looked at once it is answered.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    const bool pythonMode = m_wb.state->codemode;
    m_wb.upper->call(textScript(pythonMode),
                     pageStep(m_wb.window, m_alive, [this, pythonMode](const PageResult& text) {
                         m_refreshing = false;
                         // A page that gave nothing, or one of the mode left meanwhile, tells nothing.
                         if (text.hasText())
                             setUnsaved(pythonMode, unsaved(pythonMode, text.textOrEmpty()));
                         if (m_refreshAgain) {
                             m_refreshAgain = false;
                             refresh();
                         }
                     }));
}
