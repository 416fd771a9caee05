#pragma once

#include <QDateTime>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The firmware upgrade's progress dialog, as Prompts::upgradeProgress makes it.
class ProgressPrompt {
public:
    static constexpr int kMaximum = 100000;

    virtual ~ProgressPrompt() = default;
    // The first value starts the dialog's clock and it comes into view once its short minimum
    // duration has passed; from then on each value lets pending events be handled. The maximum
    // closes it.
    virtual void setValue(int value) = 0;
    // Closes it and stops its clock.
    virtual void reset() = 0;
};

// Everything that asks the user or waits: modal boxes, file dialogs and the upgrade's progress
// dialog (each runs a nested event loop, so page results and page messages are handled while it is
// open), the blocking pauses, and the clock. The program uses QtPrompts; tests put in their own
// answers while the nested loops stay.
class Prompts {
public:
    virtual ~Prompts() = default;

    // Confirmation box: Yes and No; only Yes consents (No, Escape and the close button do not).
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // The question whether to save before the work is left: Yes, No and Cancel (取消). Escape and
    // the close button cancel, so nothing is lost by a key pressed by mistake.
    enum class SaveAnswer { Save, Discard, Cancel };
    virtual SaveAnswer askSave(QWidget* parent, const QString& title, const QString& text) = 0;
    // Warning box with Yes and No, No the default; only Yes consents.
    virtual bool warnYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // Notice box: information icon, one Yes button.
    virtual void notice(QWidget* parent, const QString& title, const QString& text) = 0;
    // Warning and information boxes with the standard OK button. The information box's text can be
    // selected and copied.
    virtual void warningOk(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void informationOk(QWidget* parent, const QString& title, const QString& text) = 0;
    // Qt's about box, with its one OK button.
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;

    // A chooser: an information box of its own (no parent) with three buttons, the standard Ok and
    // Open buttons relabelled and Cancel. clicked gets the text of the button the user clicks and
    // runs before the box has closed; closing the box without a button does not call it.
    struct Chooser {
        QString title;
        QString text;
        Qt::TextFormat textFormat = Qt::AutoText;
        QString okText;
        QString openText;
    };
    virtual void choose(const Chooser& chooser, const std::function<void(const QString&)>& clicked) = 0;

    // File dialogs; the empty text when cancelled. dir may be null (the dialog's default folder).
    // The save-file dialog lets a new name be typed and does not ask about replacing a file that
    // exists: the caller does, once it knows the whole name.
    virtual QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter) = 0;

    // Asks for a password, never shown in clear and never copied out of its field; nothing for
    // Cancel. twice: a new password, typed a second time to confirm it. problem says what is wrong
    // with a text (empty: nothing), and only a password without a problem is accepted.
    struct PasswordQuestion {
        QString title;
        QString text;
        bool twice = false;
        std::function<QString(const QString&)> problem;
    };
    virtual std::optional<QString> password(QWidget* parent, const PasswordQuestion& question) = 0;

    // The upgrade's progress dialog, window-modal over parent, from 0 to ProgressPrompt::kMaximum
    // and not in view yet. canceled runs when the user cancels it; it has closed by then.
    virtual std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget* parent,
                                                            std::function<void()> canceled) = 0;

    // Blocks the GUI thread: no event is handled meanwhile.
    virtual void pause(int milliseconds) = 0;
    virtual QDateTime now() = 0;
};
