#pragma once

#include "currentfile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PageResult;
struct Workbench;

// New, Open and Save on the project file of the current mode: block files (the block page's XML)
// in block mode, Python files (the editor's text) in Python mode. Each command first asks the
// page for its text and goes on when the text arrives.
class FileCommands final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileCommands)

public:
    FileCommands(Workbench& wb, CurrentFile& current, QObject* parent = nullptr);

    // Runs once a save step has finished, with what became of the text (Skipped: the page gave
    // none).
    using SaveDone = std::function<void(CurrentFile::Saved outcome)>;

    // Save: starts the save and returns at once; the write happens when the page's text arrives.
    void savexmlpj(SaveDone then = {});
    void savexml(bool pythonMode, const PageResult& text, const SaveDone& then, int changeMark = -1);

    void newfile();
    void newfile2(const PageResult& text);
    void newfile1(const PageResult& cleared, const QString& taken);
    // A save started by New that the block create step must not overtake.
    struct PendingSave {
        bool finished = false;
        bool stopped = false; // not saved: the blocks must stay
        std::function<void()> after;
    };
    void newblockly(const std::shared_ptr<PendingSave>& save = nullptr);

    void openfile();
    void openfile2(const PageResult& text);
    void openfile3();

    // Before the window closes: the user may save what is not saved yet, or not, or stay. Waits (in
    // nested event loops) for the page and for the save; true when the window may close.
    bool mayClose();

signals:
    // The file the text shown was saved to, opened from or created as; the empty text for none.
    void currentFileChanged(const QString& path);

private:
    void clearThenCreate(const QString& taken);
    void tell(const QString& message);

    Workbench& m_wb;
    CurrentFile& m_current;
    // Steps of calls still pending when this object goes are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
