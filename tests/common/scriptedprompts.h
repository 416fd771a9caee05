#pragma once

#include "prompts.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Prompts answered by the test. Each box or dialog still runs a nested event loop while it is
// "open", as the real ones do, so page results and page messages arrive meanwhile; the test says
// how long it stays open (until a condition holds) and what the user answers.
class ScriptedPrompts final : public Prompts {
public:
    enum class Kind {
        Confirm,
        AskSave,
        WarnYesNo,
        Notice,
        WarningOk,
        InformationOk,
        OpenFile,
        SaveFile,
        About,
        Choice,
        Password
    };

    struct Asked {
        Kind kind;
        QString title;
        QString text; // message text, or the dialog's filter
        QString dir;
        bool dirIsNull = false;
        int depth = 0;             // how many other prompts were open when this one opened
        QStringList buttons;       // a chooser's two relabelled buttons (Cancel is always there too)
        QWidget* parent = nullptr; // a chooser has none
        bool twice = false;        // a password question for a new password, typed twice
    };

    struct Reply {
        bool yes = false; // boxes: the user pressed Yes
        // File dialogs: the chosen path, empty for Cancel. Choosers: the text of the button
        // clicked, empty when the box is closed without one. Password questions: the password
        // typed (into both fields when asked twice), empty for Cancel.
        QString path;
        std::function<bool()> until; // keep the nested loop running until this holds
        bool cancel = false;         // the save question: Cancel, Escape or the close button
    };

    using Handler = std::function<Reply(const Asked&)>;

    // The upgrade's progress dialog as the user sees it. The real one comes into view a few
    // milliseconds after its first value; this one at once.
    struct Progress {
        bool exists = false;
        bool up = false;    // in view
        bool shown = false; // has been in view since the test last cleared this
        int value = -1;
    };

    // Answers every prompt; unanswered prompts say No / Cancel at once (after one pass of events).
    Handler handler;
    // Runs as a pause begins, before the GUI thread blocks: what it queues (a click, say) is
    // handled once the pause is over, as a click during a real pause is.
    std::function<void(int milliseconds)> onPause;
    QList<Asked> asked;
    QList<QString> events; // "pause 500" and the titles of prompts, in order (tests interleave scripts)
    QDateTime clock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    int open = 0;
    Progress progress;

    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    SaveAnswer askSave(QWidget* parent, const QString& title, const QString& text) override;
    bool warnYesNo(QWidget* parent, const QString& title, const QString& text) override;
    void notice(QWidget* parent, const QString& title, const QString& text) override;
    void warningOk(QWidget* parent, const QString& title, const QString& text) override;
    void informationOk(QWidget* parent, const QString& title, const QString& text) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
    void choose(const Chooser& chooser, const std::function<void(const QString&)>& clicked) override;
    QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& title, const QString& dir,
                         const QString& filter) override;
    // A typed password the question's own check refuses fails the test: the real dialog would not
    // have let it through.
    std::optional<QString> password(QWidget* parent, const PasswordQuestion& question) override;
    std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget*, std::function<void()> canceled) override;
    void pause(int milliseconds) override;
    QDateTime now() override { return clock; }

    // The texts of the boxes of one kind, in order.
    QStringList texts(Kind kind) const;

    // The user presses the progress dialog's Cancel: it closes, then the upgrade hears of it.
    // False when no progress dialog is in view.
    bool cancelProgress();

private:
    class ScriptedProgress;

    static Asked prompt(Kind kind, QWidget* parent, const QString& title, const QString& text);
    Reply ask(Asked asked, const std::function<void(const Reply&)>& whileOpen = {});

    std::function<void()> m_cancel; // of the progress dialog that exists
};
