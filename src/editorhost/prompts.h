#pragma once

#include <QDateTime>
#include <QString>

class QWidget;

// Everything that asks the user or waits: modal boxes and file dialogs (each runs a nested event
// loop, so page results and page messages are handled while it is open), the blocking pauses, and
// the clock. The program uses QtPrompts; tests put in their own answers while the nested loops stay.
class Prompts {
public:
    virtual ~Prompts() = default;

    // Confirmation box: Yes and No; only Yes consents (No, Escape and the close button do not).
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // Warning box with Yes and No, No the default; only Yes consents.
    virtual bool warnYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // Notice box: information icon, one Yes button.
    virtual void notice(QWidget* parent, const QString& title, const QString& text) = 0;
    // Warning and information boxes with the standard OK button.
    virtual void warningOk(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void informationOk(QWidget* parent, const QString& title, const QString& text) = 0;

    // File dialogs; the empty text when cancelled. dir may be null (the dialog's default folder).
    virtual QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter) = 0;

    // Blocks the GUI thread: no event is handled meanwhile.
    virtual void pause(int milliseconds) = 0;
    virtual QDateTime now() = 0;
};
