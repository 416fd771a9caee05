#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The virtual board as a child process for a test: started with the given options, ready once it
// has printed its READY line; its log (pin changes and the like) is collected from stdout.
class BoardProcess final {
public:
    explicit BoardProcess(QStringList arguments = {});
    ~BoardProcess();
    Q_DISABLE_COPY_MOVE(BoardProcess)

    // Starts the board and waits for READY; false (with error()) when it did not come up.
    bool start(int timeoutMs = 20000);
    void stop();

    quint16 wsPort() const { return m_wsPort; }
    quint16 udpPort() const { return m_udpPort; }
    // The car endpoint's port (--state-port); 0 when the board serves none.
    quint16 statePort() const { return m_statePort; }
    QString error() const { return m_error; }
    // Everything the board printed after READY.
    QByteArray log();

    // A board on the WebREPL port 8266, the only port the host dials, at a loopback address where
    // that port is free: 127.0.0.1 belongs to the program's own virtual board (scripts/run.sh), so
    // the search starts at 127.0.0.2 and goes on past addresses other boards hold. arguments are
    // the board's options without --host and --port; host receives the address. Null (with a
    // warning naming the cause) when no board came up.
    static std::unique_ptr<BoardProcess> startOnBoardPort(const QStringList& arguments, QString* host);

    static QString repoRoot();
    // A board's answer to one discovery datagram sent to host:port ("" when none comes within a
    // second).
    static QString discoveryAnswer(const QString& host, quint16 port);
    // What a board at host:8266 answers a login with this password, read without an event loop:
    // "connected", "denied", or why neither came (the link closed, nothing within 10 s). The link
    // is closed again right after.
    static QString webreplLogin(const QString& host, const QString& password);
    // The car's state as its endpoint answers GET /state (the board's --state-port), read without
    // an event loop; an empty object when no answer comes within a second.
    QJsonObject carState();
    // The two motors' speeds from the car's state (left, right); {-999, -999} when there is none.
    QPair<int, int> motors();

private:
    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_out;
    quint16 m_wsPort = 0;
    quint16 m_udpPort = 0;
    quint16 m_statePort = 0;
    QString m_error;
};
