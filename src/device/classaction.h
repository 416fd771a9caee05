#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class ClassLinks;
class QJsonObject;

// One of the class window's actions on many boards: each board gets a link of its own on the class
// page, at most kMaxLinks at a time, and the same safe store as Download. A board that serves
// another client is left alone. Each board ends with exactly one boardDone.
class ClassAction final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassAction)

public:
    enum class Kind { Upgrade, Download, Stop, Rename };
    static constexpr int kMaxLinks = 6;

    struct Target {
        QString address;
        bool busy = false; // the board said a WebREPL client is connected
        QString newName;   // Rename: the board's new name
    };
    // Upgrade: the firmware files; Download: the program as main2.py.
    using Files = QList<QPair<QString, QString>>;

    ClassAction(ClassLinks& links, Kind kind, QList<Target> targets, Files files, QString password,
                QObject* parent = nullptr);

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

private:
    struct Board {
        Target target;
        int nextFile = 0;
        bool done = false;
    };
    using Step = std::function<void(const QJsonObject&)>;

    void startNext();
    void begin(int i);
    void afterOpen(int i);
    void storeNext(int i);
    void rename(int i, const QJsonObject& read);
    void restartAndClose(int i);
    void closeAndFinish(int i);
    void finish(int i, bool ok, const QString& reason);
    // The answer's next step, or the board's failure.
    std::function<void(const QJsonObject&)> then(int i, Step next);

    ClassLinks& m_links;
    Kind m_kind;
    QList<Board> m_boards;
    Files m_files;
    QString m_password;
    int m_started = 0;
    int m_active = 0;
    bool m_running = false;
    bool m_aborted = false;
};
