#include "currentfile.h"

#include "mainstate.h"
#include "pagechannel.h"
#include "pagestep.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QMainWindow>

CurrentFile::CurrentFile(Workbench& wb) : m_wb(wb) {}

QString CurrentFile::path(bool pythonMode) const {
    return pythonMode ? m_wb.state->codepath : m_wb.state->blocklypath;
}

void CurrentFile::setPath(bool pythonMode, const QString& path) {
    (pythonMode ? m_wb.state->codepath : m_wb.state->blocklypath) = path;
}

void CurrentFile::rememberCode(const QString& code) {
    m_wb.state->oldcode = code;
}

QString CurrentFile::save(bool pythonMode, const QString& text, bool askWhenNone) {
    MainState& s = *m_wb.state;
    QString& path = pythonMode ? s.codepath : s.blocklypath;
    if (path.isEmpty() && askWhenNone)
        path = m_wb.prompts->saveFileName(m_wb.window, QStringLiteral("保存"), s.workpath.value_or(QString()),
                                          pythonMode ? QStringLiteral("python file(*.py)")
                                                     : QStringLiteral("xml file(*.xml)"));
    // The empty text is written too while a file is current.
    if (path.isEmpty())
        return QString();
    return TextFiles::writeLocal(path, text).error;
}

void CurrentFile::importBlocks(const QString& imported, const QString& fallback,
                               std::function<void(const QString&)> shown) {
    m_wb.upper->call(QStringLiteral("Code.importxml()"),
                     pageStep(m_wb.window, m_alive,
                              [this, imported, fallback, shown = std::move(shown)](const PageResult& result) {
                                  MainState& s = *m_wb.state;
                                  if (result.kind() != PageResult::Kind::Truth || result.isTrue() ||
                                      s.blocklypath != imported)
                                      return;
                                  s.blocklypath = fallback;
                                  if (!s.codemode)
                                      shown(fallback);
                              }));
}
