#pragma once

#include "prompts.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// Prompts answered by the test. Each box or dialog still runs a nested event loop while it is
// "open", as the real ones do, so page results and page messages arrive meanwhile; the test says
// how long it stays open (until a condition holds) and what the user answers.
class ScriptedPrompts final : public Prompts {
public:
    enum class Kind { Confirm, WarnYesNo, Notice, WarningOk, InformationOk, OpenFile, SaveFile };

    struct Asked {
        Kind kind;
        QString title;
        QString text; // message text, or the dialog's filter
        QString dir;
        bool dirIsNull = false;
        int depth = 0; // how many other prompts were open when this one opened
    };

    struct Reply {
        bool yes = false;       // boxes: the user pressed Yes
        QString path;           // file dialogs: the chosen path, empty for Cancel
        std::function<bool()> until; // keep the nested loop running until this holds
    };

    using Handler = std::function<Reply(const Asked&)>;

    // Answers every prompt; unanswered prompts say No / Cancel at once (after one pass of events).
    Handler handler;
    QList<Asked> asked;
    QList<QString> events; // "pause 500" and the titles of prompts, in order (tests interleave scripts)
    QDateTime clock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    int open = 0;

    bool confirm(QWidget*, const QString& title, const QString& text) override;
    bool warnYesNo(QWidget*, const QString& title, const QString& text) override;
    void notice(QWidget*, const QString& title, const QString& text) override;
    void warningOk(QWidget*, const QString& title, const QString& text) override;
    void informationOk(QWidget*, const QString& title, const QString& text) override;
    QString openFileName(QWidget*, const QString& title, const QString& dir, const QString& filter) override;
    QString saveFileName(QWidget*, const QString& title, const QString& dir, const QString& filter) override;
    void pause(int milliseconds) override;
    QDateTime now() override { return clock; }

    // The texts of the boxes of one kind, in order.
    QStringList texts(Kind kind) const;

private:
    Reply ask(Kind kind, const QString& title, const QString& text, const QString& dir = QString(),
              bool dirIsNull = false);
};
