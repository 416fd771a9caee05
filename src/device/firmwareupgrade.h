#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

struct Workbench;
class ProgressPrompt;
class QEventLoop;

// Rewrites the board's firmware files over the open link, one file at a time: the next file goes to
// the REPL page only once the board has confirmed the one before, so a failure or Cancel leaves
// the files after it untouched on the board. The progress follows the confirmed files, and success
// is reported only when every file is confirmed.
class FirmwareUpgrade final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirmwareUpgrade)

public:
    FirmwareUpgrade(Workbench& wb, QStringList files, QObject* parent = nullptr);

    // Blocks (with events flowing) until the upgrade has ended one way or another.
    void updateesp8266();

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

    Workbench& m_wb;
    QStringList m_files;
    int m_sent = 0;
    int m_confirmed = 0;
    bool m_awaiting = false; // a file is with the page and its report has not come yet
    bool m_active = false;
    Outcome m_outcome = Outcome::Running;
    QEventLoop* m_loop = nullptr;
    ProgressPrompt* m_progress = nullptr;
};
