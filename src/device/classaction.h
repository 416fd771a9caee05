#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClassLinks;
class QJsonObject;

// One of the class window's actions on many boards: each board gets a link of its own on the class
// page, at most kMaxLinks at a time, and the same safe store as Download. A board that serves
// another client is left alone. Each board ends with exactly one boardDone.
// Each board is offered its passwords in turn. Boards that refuse them all wait until every board
// has tried to log in; then passwordNeeded asks once for all of them, and the password given
// (supplyPassword) is tried on each. A board that refuses that one too fails with 密码错误.
class ClassAction final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassAction)

public:
    enum class Kind { Upgrade, Download, Stop, Rename, SetPassword };
    static constexpr int kMaxLinks = 15;

    struct Target {
        QString address;
        bool busy = false;     // the board said a WebREPL client is connected
        QString newName;       // Rename: the board's new name
        QStringList passwords; // tried in this order until the board takes one
    };
    // Upgrade: the firmware files; Download: the program as main2.py.
    using Files = QList<QPair<QString, QString>>;

    ClassAction(ClassLinks& links, Kind kind, QList<Target> targets, Files files, QObject* parent = nullptr);

    // SetPassword: the boards' new connection password.
    void setNewPassword(const QString& password) { m_newPassword = password; }
    // The answer to passwordNeeded: the password to try on the boards that refused theirs, or
    // nothing (the user cancelled), and they fail.
    void supplyPassword(const std::optional<QString>& password);

    void start();
    // Ends it: no further step, every link closed. A store cut short leaves only its temporary
    // file; the rename that puts a file in place is never half done.
    void abort();
    bool isRunning() const { return m_running; }
    Kind kind() const { return m_kind; }

    static QString restartLine();

signals:
    void boardProgress(const QString& address, const QString& text);
    void boardDone(const QString& address, bool ok, const QString& reason);
    void finished();
    // Boards refused every password they were offered; asked once per action, after every other
    // board has tried to log in, and from the event loop (never inside a page's answer).
    void passwordNeeded(int boards);
    // The board took this password (SetPassword: the board now has it, once it has restarted).
    void passwordWorked(const QString& address, const QString& password);

private:
    struct Board {
        Target target;
        int nextFile = 0;
        int nextPassword = 0;
        bool loggedIn = false;
        bool refused = false; // waits for the password asked for
        bool done = false;
    };
    using Step = std::function<void(const QJsonObject&)>;

    void startNext();
    void begin(int i);
    void login(int i);
    void refused(int i);
    void askIfAllTried();
    void finishIfDone();
    void afterOpen(int i);
    void carrySettings(int i, const QJsonObject& read);
    void storeNext(int i);
    void storeSettings(int i, const QJsonObject& read);
    void restartAndClose(int i);
    void closeAndFinish(int i);
    void finish(int i, bool ok, const QString& reason);
    // The answer's next step, or the board's failure.
    std::function<void(const QJsonObject&)> then(int i, Step next);

    ClassLinks& m_links;
    Kind m_kind;
    QList<Board> m_boards;
    Files m_files;
    QString m_newPassword;
    QList<int> m_queue; // boards yet to begin, in order
    bool m_asking = false;
    bool m_asked = false;
    int m_active = 0;
    bool m_running = false;
    bool m_aborted = false;
};
