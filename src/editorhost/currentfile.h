#pragma once

#include <QString>

#include <functional>
#include <memory>

struct Workbench;

// The current project file of each mode (codepath in Python mode, blocklypath in block mode) and
// the code last taken from the editor page (oldcode). The editor modes and the file commands both
// save to the current file and both take files into the block page; the rules for that live here
// once, and so do all writes of these three fields.
class CurrentFile final {
public:
    explicit CurrentFile(Workbench& wb);
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

    QString path(bool pythonMode) const;
    // The empty text: the mode has no current file.
    void setPath(bool pythonMode, const QString& path);
    void rememberCode(const QString& code);

    // Writes text to the mode's current file. Without one, a save dialog asks for it first when
    // askWhenNone holds; a cancelled dialog leaves the mode without a file and nothing is written.
    // Returns why the write failed, for the user, or the empty text.
    QString save(bool pythonMode, const QString& text, bool askWhenNone);

    // Hands the block page the XML placed on the upper bridge, taken from the file imported. The
    // page refuses a text that is not block XML and keeps the blocks it has; the file it refused
    // must not become the one those blocks are saved to, so the current block file goes back to
    // fallback, and shown hears that path while block mode is shown.
    void importBlocks(const QString& imported, const QString& fallback,
                      std::function<void(const QString&)> shown);

private:
    Workbench& m_wb;
    // Steps of calls still pending when this object goes are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
