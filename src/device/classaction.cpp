/*
 * Drives one action over many boards as callback chains, one per board. Each chain is a run of
 * ClassLinks requests: open (trying passwords in turn), then by kind a read, stores, a stop or a
 * restart, and finally close. m_queue holds the indexes of boards yet to begin, and m_active
 * counts the boards holding a link slot; startNext fills slots up to kMaxLinks, and each finish
 * frees one. Every answer passes through then, which drops late answers and turns a failure into a
 * close followed by boardDone. Boards that run out of passwords give up their slot and wait until
 * askIfAllTried asks once; supplyPassword queues them again.
 */
#include "classaction.h"

#include "boardsettings.h"
#include "classlinks.h"

#include <QJsonObject>
#include <QJsonValue>

// Targets keep their order, so a board's index i is its position here and stays valid inside the
// callbacks.
ClassAction::ClassAction(ClassLinks& links, Kind kind, QList<Target> targets, Files files, QObject* parent)
    : QObject(parent), m_links(links), m_kind(kind), m_files(std::move(files)) {
    for (Target& t : targets)
        m_boards.append({std::move(t)});
}

QString ClassAction::restartLine() {
    // As after power-up: the firmware takes its files and the board's settings only as it starts.
    return QStringLiteral("import machine;machine.reset()");
}

void ClassAction::start() {
    m_running = true;
    m_aborted = false;
    m_queue.clear();
    for (int i = 0; i < m_boards.size(); ++i)
        m_queue.append(i);
    // With no boards startNext does nothing and no finish ever runs, so finished is emitted here
    // directly.
    startNext();
    if (m_boards.isEmpty()) {
        m_running = false;
        emit finished();
    }
}

void ClassAction::startNext() {
    // Stops at abort, at kMaxLinks boards in flight, or at an empty queue. For example, 20 targets
    // start 15 at once, and each of the other 5 begins as a finish frees a slot.
    while (!m_aborted && m_active < kMaxLinks && !m_queue.isEmpty())
        begin(m_queue.takeFirst());
}

void ClassAction::abort() {
    if (!m_running)
        return;
    // Set first, so that the failure answers closeAll delivers to waiting callbacks are dropped by
    // then, by login's callback and by the close callbacks.
    m_aborted = true;
    m_links.closeAll();
    // Every unfinished board gets its single boardDone here, including queued and refused ones.
    for (int i = 0; i < m_boards.size(); ++i)
        if (!m_boards[i].done) {
            m_boards[i].done = true;
            emit boardDone(m_boards[i].target.address, false, QStringLiteral("已停止"));
        }
    // Reset directly rather than through finish, which would start queued boards again.
    m_active = 0;
    m_queue.clear();
    m_running = false;
    emit finished();
}

std::function<void(const QJsonObject&)> ClassAction::then(int i, Step next) {
    return [this, i, next = std::move(next)](const QJsonObject& answer) {
        // Answers arriving after abort or after the board has finished are ignored; this keeps
        // each board to exactly one boardDone.
        if (m_aborted || m_boards[i].done)
            return;
        if (!answer.value(QStringLiteral("ok")).toBool()) {
            const QString error = answer.value(QStringLiteral("error")).toString();
            const QString reason = error.isEmpty() ? QStringLiteral("设备没有回答") : error;
            // The link goes whatever it was doing: a board is never left half way with our link on.
            m_links.close(m_boards[i].target.address, [this, i, reason](const QJsonObject&) {
                if (!m_aborted)
                    finish(i, false, reason);
            });
            return;
        }
        next(answer);
    };
}

void ClassAction::begin(int i) {
    Board& b = m_boards[i];
    // The slot is taken even for a busy board, because finish releases one and m_active must stay
    // balanced.
    ++m_active;
    if (b.target.busy) {
        // A pupil's link would be disturbed by ours (the board tells it of every other attempt).
        finish(i, false, QStringLiteral("正被其他电脑连接，未改动"));
        return;
    }
    emit boardProgress(b.target.address, QStringLiteral("连接中"));
    login(i);
}

void ClassAction::login(int i) {
    Board& b = m_boards[i];
    // nextPassword indexes target.passwords. With two passwords, the third call finds 2 >= 2 and
    // goes to refused; an empty list goes there at once.
    if (b.nextPassword >= b.target.passwords.size()) {
        refused(i);
        return;
    }
    const QString password = b.target.passwords.at(b.nextPassword++);
    m_links.open(b.target.address, password, [this, i, password](const QJsonObject& answer) {
        if (m_aborted || m_boards[i].done)
            return;
        // Only a denial moves on to the next password. Any other failed answer fails the board
        // through then, without trying the rest.
        if (answer.value(QStringLiteral("denied")).toBool()) {
            // The page has dropped that link already; the next password gets a fresh one.
            login(i);
            return;
        }
        // On success the board counts as logged in, which askIfAllTried relies on.
        then(i, [this, i, password](const QJsonObject&) {
            m_boards[i].loggedIn = true;
            emit passwordWorked(m_boards[i].target.address, password);
            afterOpen(i);
        })(answer);
    });
}

void ClassAction::refused(int i) {
    Board& b = m_boards[i];
    // Once the single question has been asked, running out of passwords is a plain failure; before
    // that, the board waits.
    if (m_asked) {
        finish(i, false, QStringLiteral("密码错误"));
        return;
    }
    // It gives its link up to the boards still waiting while the password is asked for.
    b.refused = true;
    // The board frees its slot but is not done, so finishIfDone keeps waiting for it.
    --m_active;
    emit boardProgress(b.target.address, QStringLiteral("等待输入密码"));
    startNext();
    askIfAllTried();
}

void ClassAction::askIfAllTried() {
    // Asks only once every board is done, logged in or refused, and at least one is refused. A
    // board still queued or still trying defers the question; m_asking blocks a second one while
    // one is pending.
    if (m_asked || m_asking || m_aborted)
        return;
    bool anyRefused = false;
    for (const Board& b : m_boards) {
        if (!b.done && !b.loggedIn && !b.refused)
            return;
        anyRefused = anyRefused || b.refused;
    }
    if (!anyRefused)
        return;
    m_asking = true;
    int count = 0;
    for (const Board& b : m_boards)
        count += b.refused;
    // The question runs a nested event loop: not inside the page's answer, which would hold back
    // everything else the page sends until it closed.
    QMetaObject::invokeMethod(
        this,
        [this, count] {
            // Rechecked when the queued call runs, since abort or another answer may come in
            // between.
            if (m_asking && !m_aborted)
                emit passwordNeeded(count);
        },
        Qt::QueuedConnection);
}

void ClassAction::supplyPassword(const std::optional<QString>& password) {
    // Ignored unless a question is pending.
    if (!m_asking || m_aborted)
        return;
    m_asking = false;
    m_asked = true;
    for (int i = 0; i < m_boards.size(); ++i) {
        Board& b = m_boards[i];
        if (!b.refused || b.done)
            continue;
        b.refused = false;
        // A new password is appended and the board is queued again. Its nextPassword already
        // equals the old list size, so login tries exactly the new one. Cancel, or a password the
        // board was already offered, fails it at once.
        if (password && !b.target.passwords.contains(*password)) {
            b.target.passwords.append(*password);
            m_queue.append(i);
            emit boardProgress(b.target.address, QStringLiteral("等待"));
        } else {
            // finish releases a slot, so one is taken first; refused had already given this
            // board's slot up.
            ++m_active;
            finish(i, false, QStringLiteral("密码错误"));
        }
    }
    startNext();
    finishIfDone();
}

// Upgrade first reads the own file and the old defaults, and Rename and SetPassword also read the
// reader; Download goes straight to the stores and Stop to the stop.
void ClassAction::afterOpen(int i) {
    const QString address = m_boards[i].target.address;
    switch (m_kind) {
    case Kind::Upgrade:
        emit boardProgress(address, QStringLiteral("读取设置"));
        m_links.read(address, {BoardSettings::fileName(), BoardSettings::defaultsFileName()},
                     then(i, [this, i](const QJsonObject& answer) { carrySettings(i, answer); }));
        break;
    case Kind::Download:
        storeNext(i);
        break;
    case Kind::Stop:
        emit boardProgress(address, QStringLiteral("停止中"));
        m_links.stop(address, then(i, [this, i](const QJsonObject&) { closeAndFinish(i); }));
        break;
    case Kind::Rename:
    case Kind::SetPassword:
        emit boardProgress(address, QStringLiteral("读取设置"));
        m_links.read(
            address,
            {BoardSettings::fileName(), BoardSettings::defaultsFileName(), BoardSettings::readerFileName()},
            then(i, [this, i](const QJsonObject& answer) { storeSettings(i, answer); }));
        break;
    }
}

void ClassAction::carrySettings(int i, const QJsonObject& answer) {
    // Firmware from before boards had a file of their own kept a board's name and network in
    // wificonfig.py, which the upgrade replaces with plain defaults: they go to the board's own file
    // first.
    const QJsonObject files = answer.value(QStringLiteral("files")).toObject();
    const QJsonValue own = files.value(BoardSettings::fileName());
    const QJsonValue old = files.value(BoardSettings::defaultsFileName());
    // The new defaults come from the action's own files. Without a wificonfig among them, or
    // without the board's old one as text, nothing is carried over and the files are stored as
    // they are.
    QString fresh;
    for (const auto& file : m_files)
        if (file.first == BoardSettings::defaultsFileName())
            fresh = file.second;
    const std::optional<BoardSettings> carried =
        old.isString() && !fresh.isEmpty()
            ? BoardSettings::carriedOver(!own.isNull() && !own.isUndefined(), old.toString(), fresh)
            : std::nullopt;
    if (!carried) {
        storeNext(i);
        return;
    }
    emit boardProgress(m_boards[i].target.address, QStringLiteral("保存设置"));
    m_links.store(m_boards[i].target.address, BoardSettings::fileName(), QString::fromUtf8(carried->toJson()),
                  then(i, [this, i](const QJsonObject&) { storeNext(i); }));
}

void ClassAction::storeNext(int i) {
    Board& b = m_boards[i];
    // Files are stored one at a time in list order, each answer calling storeNext again. Upgrade
    // ends with a restart so the new files run; the other kinds just close.
    if (b.nextFile >= m_files.size()) {
        if (m_kind == Kind::Upgrade)
            restartAndClose(i);
        else
            closeAndFinish(i);
        return;
    }
    const auto& file = m_files.at(b.nextFile++);
    // nextFile is already incremented, so the count is 1-based: with three files the second shows
    // 2/3 followed by its name, and a single file shows its name alone.
    emit boardProgress(b.target.address,
                       m_files.size() > 1
                           ? QStringLiteral("%1/%2 %3").arg(b.nextFile).arg(m_files.size()).arg(file.first)
                           : file.first);
    m_links.store(b.target.address, file.first, file.second,
                  then(i, [this, i](const QJsonObject&) { storeNext(i); }));
}

void ClassAction::storeSettings(int i, const QJsonObject& answer) {
    const QJsonObject files = answer.value(QStringLiteral("files")).toObject();
    const QJsonValue defaultsFile = files.value(BoardSettings::defaultsFileName());
    const std::optional<BoardSettings> defaults =
        defaultsFile.isString() ? BoardSettings::fromDefaults(defaultsFile.toString()) : std::nullopt;
    const QJsonValue reader = files.value(BoardSettings::readerFileName());
    // The link is closed before the failure is reported, so no board is left with our link open.
    auto fail = [this, i](const QString& reason) {
        m_links.close(m_boards[i].target.address, [this, i, reason](const QJsonObject&) {
            if (!m_aborted)
                finish(i, false, reason);
        });
    };
    if (!defaults || !reader.isString() || !reader.toString().contains(BoardSettings::fileName())) {
        fail(QStringLiteral("固件太旧，不能保存名字，请先升级固件"));
        return;
    }
    BoardSettings settings = *defaults;
    const QJsonValue own = files.value(BoardSettings::fileName());
    // A null entry means no file of its own, and the defaults are the base; any other entry that
    // is not text fails the board.
    if (own.isString()) {
        // The board's own network and access point stay as they are; only the name changes.
        const std::optional<BoardSettings> read = BoardSettings::fromOwn(own.toString().toUtf8(), *defaults);
        if (!read) {
            fail(QStringLiteral("小车上的 %1 已损坏，请用“小车设置”修复").arg(BoardSettings::fileName()));
            return;
        }
        settings = *read;
    } else if (!own.isNull()) {
        fail(QStringLiteral("小车上的 %1 无法识别").arg(BoardSettings::fileName()));
        return;
    }
    if (m_kind == Kind::SetPassword) {
        // Firmware that does not know the key would keep the build's password: the teacher would
        // be told of a password the board never takes.
        if (!reader.toString().contains(BoardSettings::webreplPasswordKey())) {
            fail(QStringLiteral("固件太旧，不能设置连接密码，请先升级固件"));
            return;
        }
        // An empty one would mean the build's password again, which nobody asked for.
        if (m_newPassword.isEmpty()) {
            fail(QStringLiteral("没有新的连接密码"));
            return;
        }
        settings.webreplPassword = m_newPassword;
    } else {
        settings.name = m_boards[i].target.newName;
    }
    // Checked before anything is written, so the board never receives settings it could not use.
    if (const QString problem = settings.problem(); !problem.isEmpty()) {
        fail(problem);
        return;
    }
    const QString address = m_boards[i].target.address;
    emit boardProgress(address,
                       m_kind == Kind::SetPassword ? QStringLiteral("保存密码") : QStringLiteral("保存名字"));
    m_links.store(address, BoardSettings::fileName(), QString::fromUtf8(settings.toJson()),
                  then(i, [this, i](const QJsonObject&) {
                      // Reported only after the store, since this is the password the board will
                      // take once it restarts.
                      if (m_kind == Kind::SetPassword)
                          emit passwordWorked(m_boards[i].target.address, m_newPassword);
                      restartAndClose(i);
                  }));
}

void ClassAction::restartAndClose(int i) {
    const QString address = m_boards[i].target.address;
    emit boardProgress(address, QStringLiteral("重新启动"));
    // The restart ends the link from the board's side; the close that follows waits for that.
    m_links.line(address, restartLine(), then(i, [this, i](const QJsonObject&) { closeAndFinish(i); }));
}

void ClassAction::closeAndFinish(int i) {
    m_links.close(m_boards[i].target.address, [this, i](const QJsonObject&) {
        if (!m_aborted)
            finish(i, true, QString());
    });
}

// Guarded by done, so a board finishes once however many paths reach here. Each finish frees a
// slot, starts the next board, may bring on the password question and may end the action.
void ClassAction::finish(int i, bool ok, const QString& reason) {
    Board& b = m_boards[i];
    if (b.done)
        return;
    b.done = true;
    --m_active;
    emit boardDone(b.target.address, ok, reason);
    startNext();
    askIfAllTried();
    finishIfDone();
}

void ClassAction::finishIfDone() {
    if (!m_running || m_active > 0 || !m_queue.isEmpty() || m_asking)
        return;
    for (const Board& b : m_boards)
        if (b.refused)
            return;
    m_running = false;
    emit finished();
}
