/*
 * ScriptedPrompts answers the program's dialogs in tests. Each question is recorded in `asked` and
 * `events`, answered by the test's `handler`, and then held open in a nested event loop the way a
 * modal box would be, until the reply's `until` condition holds or 20 seconds pass. The public
 * dialog methods build an Asked with prompt(), and each turns the Reply into its own return type.
 * Upgrade progress goes through ScriptedProgress, which keeps the shared `progress` record up to
 * date and stores the cancel callback that cancelProgress() calls.
 */
#include "scriptedprompts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

// Follows QProgressDialog: its first value starts it (here it comes into view at once), later
// values let pending events be handled, the maximum and a reset close it.
class ScriptedPrompts::ScriptedProgress final : public ProgressPrompt {
public:
    // The prompts keep a single cancel callback, so a newer progress dialog replaces the callback
    // of an older one.
    ScriptedProgress(ScriptedPrompts& prompts, std::function<void()> canceled) : m_prompts(prompts) {
        m_prompts.progress.exists = true;
        m_prompts.m_cancel = std::move(canceled);
    }
    // Once it is destroyed, the callback is gone and cancelProgress() returns false.
    ~ScriptedProgress() override {
        reset();
        m_prompts.progress.exists = false;
        m_prompts.m_cancel = nullptr;
    }

    // With values 0, 50 and then kMaximum: 0 only sets up and shown, with no event processing; 50
    // processes pending events; kMaximum processes events and then resets. `shown` stays true
    // after the reset, so it records that the dialog was ever shown.
    void setValue(int value) override {
        Progress& p = m_prompts.progress;
        p.value = value;
        if (!p.up) {
            p.up = true;
            p.shown = true;
            return;
        }
        QCoreApplication::processEvents();
        if (value >= kMaximum)
            reset();
    }

    void reset() override {
        m_prompts.progress.up = false;
        m_prompts.progress.value = -1;
    }

private:
    ScriptedPrompts& m_prompts;
};

ScriptedPrompts::Asked ScriptedPrompts::prompt(Kind kind, QWidget* parent, const QString& title,
                                               const QString& text) {
    Asked a{};
    a.kind = kind;
    a.parent = parent;
    a.title = title;
    a.text = text;
    return a;
}

// depth is the number of boxes already open, so a question asked from whileOpen or from events
// delivered by this loop gets depth 1 or more. The handler runs before the loop, so the reply is
// fixed when the question is asked.
ScriptedPrompts::Reply ScriptedPrompts::ask(Asked a, const std::function<void(const Reply&)>& whileOpen) {
    a.depth = open;
    asked.append(a);
    events.append(QStringLiteral("prompt ") + a.title + QLatin1Char(' ') + a.text);
    Reply reply = handler ? handler(a) : Reply();
    ++open;
    // The nested loop of a modal box: events are delivered while it is open.
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    poll.setInterval(2);
    // The timer fires every 2 ms. A reply without `until` quits on the first tick; otherwise the
    // loop waits for the condition or for 20 s.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!reply.until || reply.until() || timer.elapsed() > 20000)
            loop.quit();
    });
    poll.start();
    loop.exec();
    // What the user's click sets off runs before the box has closed.
    if (whileOpen)
        whileOpen(reply);
    // The count drops only after whileOpen, so anything it asks is recorded as nested inside this
    // box.
    --open;
    // A reply whose condition never held answered at a moment the test did not mean: whatever
    // the test checks afterwards says nothing about the case it was written for.
    if (reply.until && !reply.until())
        QTest::qFail(
            qPrintable(QStringLiteral("the condition of the reply to '%1' never held while it was open")
                           .arg(a.title)),
            __FILE__, __LINE__);
    return reply;
}

bool ScriptedPrompts::confirm(QWidget* parent, const QString& title, const QString& text) {
    return ask(prompt(Kind::Confirm, parent, title, text)).yes;
}

Prompts::SaveAnswer ScriptedPrompts::askSave(QWidget* parent, const QString& title, const QString& text) {
    const Reply reply = ask(prompt(Kind::AskSave, parent, title, text));
    // cancel wins over yes; a reply with neither set means Discard.
    return reply.cancel ? SaveAnswer::Cancel : reply.yes ? SaveAnswer::Save : SaveAnswer::Discard;
}

bool ScriptedPrompts::warnYesNo(QWidget* parent, const QString& title, const QString& text) {
    return ask(prompt(Kind::WarnYesNo, parent, title, text)).yes;
}

void ScriptedPrompts::notice(QWidget* parent, const QString& title, const QString& text) {
    ask(prompt(Kind::Notice, parent, title, text));
}

void ScriptedPrompts::warningOk(QWidget* parent, const QString& title, const QString& text) {
    ask(prompt(Kind::WarningOk, parent, title, text));
}

void ScriptedPrompts::informationOk(QWidget* parent, const QString& title, const QString& text) {
    ask(prompt(Kind::InformationOk, parent, title, text));
}

void ScriptedPrompts::about(QWidget* parent, const QString& title, const QString& text) {
    ask(prompt(Kind::About, parent, title, text));
}

void ScriptedPrompts::choose(const Chooser& chooser, const std::function<void(const QString&)>& clicked) {
    Asked a = prompt(Kind::Choice, nullptr, chooser.title, chooser.text);
    a.buttons = QStringList{chooser.okText, chooser.openText};
    // An empty path in the reply means no file was chosen, so clicked is never called.
    ask(a, [&clicked](const Reply& reply) {
        if (!reply.path.isEmpty())
            clicked(reply.path);
    });
}

QString ScriptedPrompts::openFileName(QWidget* parent, const QString& title, const QString& dir,
                                      const QString& filter) {
    Asked a = prompt(Kind::OpenFile, parent, title, filter);
    a.dir = dir;
    // A null dir and an empty dir both pass isEmpty, so this flag keeps them apart.
    a.dirIsNull = dir.isNull();
    return ask(a).path;
}

QString ScriptedPrompts::saveFileName(QWidget* parent, const QString& title, const QString& dir,
                                      const QString& filter) {
    Asked a = prompt(Kind::SaveFile, parent, title, filter);
    a.dir = dir;
    a.dirIsNull = dir.isNull();
    return ask(a).path;
}

std::optional<QString> ScriptedPrompts::password(QWidget* parent, const PasswordQuestion& question) {
    Asked a = prompt(Kind::Password, parent, question.title, question.text);
    a.twice = question.twice;
    const QString typed = ask(a).path;
    // An empty typed text counts as a dismissed dialog, and the validator is not run.
    if (typed.isEmpty())
        return std::nullopt;
    // A password the question's own check rejects fails the test instead of being returned.
    if (const QString problem = question.problem ? question.problem(typed) : QString(); !problem.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("the password dialog would refuse it: %1").arg(problem)),
                     __FILE__, __LINE__);
        return std::nullopt;
    }
    return typed;
}

std::unique_ptr<ProgressPrompt> ScriptedPrompts::upgradeProgress(QWidget*, std::function<void()> canceled) {
    return std::make_unique<ScriptedProgress>(*this, std::move(canceled));
}

// The state is cleared before the callback runs, so the dialog already reads as closed if the
// callback sets more values.
bool ScriptedPrompts::cancelProgress() {
    if (!progress.up || !m_cancel)
        return false;
    progress.up = false;
    progress.value = -1;
    // A copy: the upgrade may end, and the dialog go, while it runs.
    const std::function<void()> cancel = m_cancel;
    cancel();
    return true;
}

void ScriptedPrompts::pause(int milliseconds) {
    events.append(QStringLiteral("pause %1").arg(milliseconds));
    if (onPause)
        onPause(milliseconds);
    // The calling thread blocks and no events are handled during the pause.
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

// Texts come back in the order they were asked.
QStringList ScriptedPrompts::texts(Kind kind) const {
    QStringList out;
    for (const Asked& a : asked)
        if (a.kind == kind)
            out << a.text;
    return out;
}
