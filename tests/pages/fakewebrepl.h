#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketServer>

class QWebSocket;

// A WebREPL server on loopback that speaks just enough of the board's protocol for the REPL page's
// login and stores (the page's probe line, put, get, and the raw REPL run of the page's check,
// recognised by its call), takes console input as strictly as the board (a burst beyond 255 bytes
// loses the rest), and breaks it where a test asks: replies cut into small frames, the link
// dropped, without a close frame as the board drops it, at one step of a store, a byte lost, no
// hashlib. For the faults that the virtual board does not make.
class FakeWebRepl final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeWebRepl)

public:
    enum class DropAt { Never, PutHeader, PutData, GetData, RawRepl };

    explicit FakeWebRepl(QObject* parent = nullptr);
    bool listen();
    QString url() const;

    // Most bytes of a binary reply, or characters of a text reply, in one frame; 0 keeps each reply
    // whole. Text is cut between characters only.
    int frameLimit = 0;
    DropAt dropAt = DropAt::Never;
    QString password = QStringLiteral("5807");
    // A board built without hashlib, on which the page must read a file back to check it.
    bool hasHashlib = true;
    // Every put loses its 513th byte on the way to the file, as the board can lose the byte of
    // a frame one longer than a multiple of 512.
    bool losesAByte = false;
    // How many files the page asked to read back.
    int getRequests = 0;
    // Console bytes lost because a burst did not fit the board's input ring.
    int droppedBytes = 0;
    // How many times the page's check script ran.
    int checkRuns = 0;
    // The board's files, by name.
    QHash<QByteArray, QByteArray> files;

private:
    void accept();
    void textIn(const QString& text);
    void bytesIn(const QByteArray& bytes);
    void request();
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    void runRaw();
    QString runLine(const QString& line);
    void drop();

    QWebSocketServer m_server;
    QPointer<QWebSocket> m_client;
    bool m_loggedIn = false;
    QString m_typed;
    bool m_raw = false;
    QString m_rawCode;
    QString m_line;

    enum class Op { None, Put, Get };
    Op m_op = Op::None;
    QByteArray m_header;
    QByteArray m_name;
    quint32 m_size = 0;
    QByteArray m_data;
    int m_sent = 0;
};
