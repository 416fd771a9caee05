#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

struct Workbench;

// Rewrites the board's firmware files over the open link. Each file's text goes onto the REPL
// view's bridge only once the page has taken the previous one; the progress follows the files the
// board has confirmed, and success is reported only when every file is confirmed.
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

    static constexpr int kMaximum = 100000;

signals:
    void finished(); // tests and the window may watch this

private:
    enum class Outcome { Running, Done, Failed, Cancelled };
    void sendNext();
    // Looks at the state after every change and ends the wait once the outcome is known.
    void evaluate();

    Workbench& m_wb;
    QStringList m_files;
    int m_sent = 0;
    int m_confirmed = 0;
    bool m_active = false;
    bool m_handingOver = false;
    Outcome m_outcome = Outcome::Running;
    class QEventLoop* m_loop = nullptr;
    class QProgressDialog* m_progress = nullptr;
};
