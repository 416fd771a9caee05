#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct Workbench;

// The current project file of each mode (codepath in Python mode, blocklypath in block mode), the
// code last taken from the editor page (oldcode), and what the user has not saved yet. The editor
// modes and the file commands both save to the current file and both take files into the pages;
// the rules for that live here once, and so do all writes of these three fields.
class CurrentFile final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CurrentFile)

public:
    explicit CurrentFile(Workbench& wb, QObject* parent = nullptr);

    QString path(bool pythonMode) const;
    // The empty text: the mode has no current file.
    void setPath(bool pythonMode, const QString& path);
    void rememberCode(const QString& code);

    enum class Saved {
        Written,   // the text is in the file
        Skipped,   // no file and none asked for: nothing written
        Cancelled, // the save dialog was cancelled: nothing written
        Failed,    // the write failed: the file is as it was
    };
    struct SaveResult {
        Saved outcome = Saved::Skipped;
        QString error; // for the user, when the write failed
    };

    // Writes text, taken from the mode's page when the page had seen changeMark() changes, to the
    // mode's current file. Without one, a save dialog asks for it first when askWhenNone holds; a
    // cancelled dialog leaves the mode without a file.
    SaveResult save(bool pythonMode, const QString& text, bool askWhenNone, int changeMark);

    // A save-file dialog with the mode's filter. A name typed without an extension gets the mode's,
    // so the open dialog lists it; a name without a folder lands in the folder the dialog started
    // in; an existing file is replaced only after the user agreed, and otherwise the dialog opens
    // again. The empty text when cancelled.
    QString choosePath(bool pythonMode, const QString& title);
    // The folder the next file dialog starts in (kept in workpath), and the one a chosen file
    // makes the next start.
    QString dialogFolder();
    void rememberFolder(const QString& chosenPath);

    // The mode's current file was read as GB18030 (legacy) or not. Such a file is rewritten, as
    // UTF-8, only when the text saved differs from what was read.
    void setLegacy(bool pythonMode, bool legacy) { m_legacy[pythonMode] = legacy; }

    // Hands the block page the XML placed on the upper bridge, taken from the file imported. The
    // page refuses a text that is not block XML and keeps the blocks it has; the file it refused
    // must not become the one those blocks are saved to, so the current block file goes back to
    // fallback, and shown hears that path while block mode is shown. A notice then names the file
    // with the page's reason. Blocks taken in count as saved.
    void importBlocks(const QString& imported, const QString& fallback,
                      std::function<void(const QString&)> shown);

    // ---- What is not saved: the page's text differs from what was last opened or saved in its
    // mode, or, with nothing opened or saved (a fresh page, a new file), the page holds code.

    // Python: any text; blocks: at least one block, whatever code they generate.
    static bool holdsCode(bool pythonMode, const QString& pageText);
    bool unsaved(bool pythonMode, const QString& pageText) const;
    // The mode's page shows text that is what its file holds now (opened, created or saved).
    void markSaved(bool pythonMode, const QString& text);
    // The mode's page was emptied or filled with something no file holds.
    void markFresh(bool pythonMode, const QString& pageText);

    // The shown page reported an edit: whether it is unsaved is found out from its text.
    void pageChanged();
    // Counts the edits reported so far; a text taken from the page before the next one holds them.
    int changeMark() const { return m_changes; }
    // The script that gives the page's whole text in that mode.
    static QString textScript(bool pythonMode);
    // As last found out, for the mode shown.
    bool isUnsaved() const { return m_unsaved; }

signals:
    void unsavedChanged(bool unsaved);

private:
    void tellRefused(const QString& path, const QString& why);
    void setUnsaved(bool pythonMode, bool unsaved);
    void refresh();

    Workbench& m_wb;
    // What was last opened or saved in each mode, as the page gives it back; empty: nothing.
    QString m_saved[2];
    bool m_legacy[2] = {false, false};
    bool m_unsaved = false;
    int m_changes = 0;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    // Steps of calls still pending when this object goes are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
