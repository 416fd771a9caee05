#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

struct Workbench;
class ProgressPrompt;
class QEventLoop;

// Rewrites the board's firmware files over the open link, one file at a time: the next file goes to
// the REPL page only once the board has confirmed the one before, so a failure or Cancel leaves
// the files after it untouched on the board. The progress follows the confirmed files, and success
// is reported only when every file is confirmed. Cancel ends the upgrade at once; the file the page
// already holds is still stored whole, and its report is still the upgrade's.
class FirmwareUpgrade final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirmwareUpgrade)

public:
    // storeOutstanding: whether a Download waits for the REPL page's report of its store.
    FirmwareUpgrade(Workbench& wb, QStringList files, std::function<bool()> storeOutstanding,
                    QObject* parent = nullptr);

    // Blocks (with events flowing) until the upgrade has ended one way or another.
    void updateesp8266();
    // A file handed to the REPL page has not been reported yet (also after the upgrade has ended).
    bool awaitsReport() const { return m_awaiting; }

    // Fed by board control: a store reported during the upgrade, and the link going down.
    void transferReported(bool ok);
    void linkLost();

signals:
    // The REPL page is about to stop whatever the board runs, since it stops it before each store.
    void stoppingProgram();
    // The board confirmed a store while upgrade mode is on.
    void transferConfirmed();
    // The upgrade has ended one way or another, its last box closed.
    void finished();

private:
    enum class Outcome { Running, Done, Failed, Cancelled };
    // Hands the next file to the page, or decides the outcome when there is none to hand over.
    void advance();
    bool handOverNext();
    // Ends the wait once the outcome is known and no file is still on its way to the board.
    void settle();
    void pageGone();
    // Before wificonfig.py is replaced: a board whose older firmware keeps its name and network
    // there gets them in a file of its own. False, with *error set, when that could not be done.
    bool carrySettings(QString* error);

    Workbench& m_wb;
    QStringList m_files;
    std::function<bool()> m_storeOutstanding;
    int m_requests = 0;
    int m_sent = 0;
    int m_confirmed = 0;
    bool m_awaiting = false; // a file is with the page and its report has not come yet
    bool m_active = false;
    Outcome m_outcome = Outcome::Running;
    QEventLoop* m_loop = nullptr;
    ProgressPrompt* m_progress = nullptr;
};
