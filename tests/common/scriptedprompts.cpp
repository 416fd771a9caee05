#include "scriptedprompts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

ScriptedPrompts::Reply ScriptedPrompts::ask(Kind kind, const QString& title, const QString& text,
                                            const QString& dir, bool dirIsNull) {
    Asked a{kind, title, text, dir, dirIsNull, open};
    asked.append(a);
    events.append(QStringLiteral("prompt ") + title + QLatin1Char(' ') + text);
    Reply reply = handler ? handler(a) : Reply();
    ++open;
    // The nested loop of a modal box: events are delivered while it is open.
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!reply.until || reply.until() || timer.elapsed() > 20000)
            loop.quit();
    });
    poll.start();
    loop.exec();
    --open;
    if (reply.until && !reply.until())
        qWarning("ScriptedPrompts: condition not met while '%s' was open", qPrintable(title));
    return reply;
}

bool ScriptedPrompts::confirm(QWidget*, const QString& title, const QString& text) {
    return ask(Kind::Confirm, title, text).yes;
}

bool ScriptedPrompts::warnYesNo(QWidget*, const QString& title, const QString& text) {
    return ask(Kind::WarnYesNo, title, text).yes;
}

void ScriptedPrompts::notice(QWidget*, const QString& title, const QString& text) { ask(Kind::Notice, title, text); }

void ScriptedPrompts::warningOk(QWidget*, const QString& title, const QString& text) {
    ask(Kind::WarningOk, title, text);
}

void ScriptedPrompts::informationOk(QWidget*, const QString& title, const QString& text) {
    ask(Kind::InformationOk, title, text);
}

QString ScriptedPrompts::openFileName(QWidget*, const QString& title, const QString& dir, const QString& filter) {
    return ask(Kind::OpenFile, title, filter, dir, dir.isNull()).path;
}

QString ScriptedPrompts::saveFileName(QWidget*, const QString& title, const QString& dir, const QString& filter) {
    return ask(Kind::SaveFile, title, filter, dir, dir.isNull()).path;
}

void ScriptedPrompts::pause(int milliseconds) {
    events.append(QStringLiteral("pause %1").arg(milliseconds));
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

QStringList ScriptedPrompts::texts(Kind kind) const {
    QStringList out;
    for (const Asked& a : asked)
        if (a.kind == kind)
            out << a.text;
    return out;
}
