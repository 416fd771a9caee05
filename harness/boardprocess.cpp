/*
 * Runs one virtual board as a node child process and talks to it the way the program would.
 * start() launches it and reads the WebSocket, discovery and optional state ports from its READY
 * line. After that, log() returns what it printed. discoveryAnswer() and webreplLogin() are static
 * probes that speak the board's UDP discovery and a minimal WebSocket WebREPL login to any host.
 * carState() and motors() read the JSON state over HTTP, which works only after a start() that
 * reported a state port.
 */
#include "boardprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#ifndef REPO_ROOT
#error "REPO_ROOT must name the source tree"
#endif

BoardProcess::BoardProcess(QStringList arguments) : m_arguments(std::move(arguments)) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

BoardProcess::~BoardProcess() {
    stop();
}

std::unique_ptr<BoardProcess> BoardProcess::startOnBoardPort(const QStringList& arguments, QString* host) {
    QString error = QStringLiteral("no loopback address has port 8266 free");
    for (int last = 2; last < 255; ++last) {
        const QString candidate = QStringLiteral("127.0.0.%1").arg(last);
        {
            QTcpServer probe; // cheaper than starting a board only to find the port taken
            if (!probe.listen(QHostAddress(candidate), 8266))
                continue;
        }
        auto board =
            std::make_unique<BoardProcess>(QStringList{QStringLiteral("--host"), candidate,
                                                       QStringLiteral("--port"), QStringLiteral("8266")} +
                                           arguments);
        if (board->start()) {
            *host = candidate;
            return board;
        }
        error = board->error();
        // Taken between the probe and the board's own bind: try the next address.
        if (!error.contains(QStringLiteral("已被占用")))
            break;
    }
    qWarning("virtual board did not start: %s", qPrintable(error));
    return nullptr;
}

QString BoardProcess::repoRoot() {
    return QStringLiteral(REPO_ROOT);
}

// The entry script is found the same way as in package.json's "bin" or "main", with src/main.js as
// the fallback. VIRTUALBOARD_PACE adds a --pace only when the caller's arguments have none.
bool BoardProcess::start(int timeoutMs) {
    const QString dir = repoRoot() + QStringLiteral("/virtualboard");
    QFile manifest(dir + QStringLiteral("/package.json"));
    QString entry = QStringLiteral("src/main.js");
    if (manifest.open(QIODevice::ReadOnly)) {
        const QJsonObject pkg = QJsonDocument::fromJson(manifest.readAll()).object();
        const QJsonValue bin = pkg.value(QStringLiteral("bin"));
        if (bin.isString())
            entry = bin.toString();
        else if (bin.isObject() && !bin.toObject().isEmpty())
            entry = bin.toObject().begin().value().toString();
        else if (pkg.value(QStringLiteral("main")).isString())
            entry = pkg.value(QStringLiteral("main")).toString();
    }
    // The board ends with our end, even a crash: its stdin is our pipe.
    QStringList arguments = m_arguments;
    // A whole suite can run against a board paced as an ESP8266 (CTest registers such runs).
    const QString pace = qEnvironmentVariable("VIRTUALBOARD_PACE");
    if (!pace.isEmpty() && !arguments.contains(QStringLiteral("--pace")))
        arguments << QStringLiteral("--pace") << pace;
    m_process.start(QStringLiteral("node"),
                    QStringList{dir + QLatin1Char('/') + entry, QStringLiteral("--exit-with-stdin")} +
                        arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    // The line must begin a line and looks like "READY ws=h:8266 udp=h:10086 state=h:9000". When
    // the state part is absent, the third capture is empty and the state port becomes 0, which
    // carState() reads as "no state port".
    static const QRegularExpression ready(
        QStringLiteral("^READY ws=[^ ]*:(\\d+) udp=[^ ]*:(\\d+)(?: state=[^ ]*:(\\d+))?\\r?\\n"),
        QRegularExpression::MultilineOption);
    QElapsedTimer timer;
    timer.start();
    // Ends early only when no output arrives within 100 ms and the process has stopped running.
    // Output read before a timeout stays in m_out.
    while (timer.elapsed() < timeoutMs) {
        if (!m_process.waitForReadyRead(100) && m_process.state() != QProcess::Running)
            break;
        m_out += m_process.readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(m_out));
        if (match.hasMatch()) {
            m_wsPort = static_cast<quint16>(match.captured(1).toUInt());
            m_udpPort = static_cast<quint16>(match.captured(2).toUInt());
            m_statePort = static_cast<quint16>(match.captured(3).toUInt());
            // Drops the READY line and everything before it, so log() begins with what followed
            // it.
            m_out = m_out.mid(m_out.indexOf('\n', m_out.indexOf("READY")) + 1);
            return true;
        }
    }
    m_error = QString::fromUtf8(m_process.readAllStandardError());
    if (m_error.isEmpty())
        m_error = QStringLiteral("the virtual board printed no READY line");
    return false;
}

QByteArray BoardProcess::log() {
    m_out += m_process.readAllStandardOutput();
    return m_out;
}

// Does nothing for a process that never started or has already ended. Otherwise it terminates,
// waits 5 s, then kills and waits up to 2 s more.
void BoardProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// Binds an ephemeral port on the host's own address so the reply comes back to it. It returns "<no
// socket>" if that bind fails and an empty string if nothing arrives within 1 s. Only the first
// datagram is read.
QString BoardProcess::discoveryAnswer(const QString& host, quint16 port) {
    QUdpSocket s;
    if (!s.bind(QHostAddress(host), 0))
        return QStringLiteral("<no socket>");
    s.writeDatagram("scanesp8266", QHostAddress(host), port);
    if (!s.waitForReadyRead(1000))
        return QString();
    QByteArray reply(int(s.pendingDatagramSize()), '\0');
    s.readDatagram(reply.data(), reply.size());
    return QString::fromUtf8(reply);
}

QString BoardProcess::webreplLogin(const QString& host, const QString& password) {
    QTcpSocket s;
    s.connectToHost(QHostAddress(host), 8266);
    if (!s.waitForConnected(5000))
        return QStringLiteral("no connection");
    s.write("GET / HTTP/1.1\r\nHost: board\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // A client's frames are masked; the mask is all zero, so the payload stays as it is.
    auto textFrame = [](const QByteArray& payload) {
        // The length goes into the same byte as the mask bit, so this frame format holds only for
        // payloads under 126 bytes, such as a password plus carriage return.
        return QByteArray("\x81") + char(0x80 | payload.size()) + QByteArray(4, '\0') + payload;
    };
    QByteArray in;
    QByteArray console;
    bool upgraded = false;
    bool sent = false;
    QElapsedTimer timer;
    timer.start();
    QString outcome = QStringLiteral("no answer");
    while (timer.elapsed() < 10000) {
        if (!s.waitForReadyRead(200) && s.state() != QAbstractSocket::ConnectedState) {
            outcome = QStringLiteral("closed: %1").arg(QString::fromUtf8(console));
            break;
        }
        in += s.readAll();
        // Nothing is parsed until the whole HTTP response header has arrived. Then a 101 status is
        // required, and the header is cut off so that only frames remain in the buffer.
        if (!upgraded) {
            const int end = in.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            if (!in.startsWith("HTTP/1.1 101 "))
                return QStringLiteral("not a WebSocket");
            in.remove(0, end + 4);
            upgraded = true;
        }
        // The board's frames: unmasked, short.
        while (in.size() >= 2) {
            int length = quint8(in.at(1)) & 0x7f;
            int header = 2;
            if (length == 126) {
                if (in.size() < 4)
                    break;
                length = (quint8(in.at(2)) << 8) | quint8(in.at(3));
                header = 4;
            }
            if (in.size() < header + length)
                break;
            if ((quint8(in.at(0)) & 0x0f) == 1)
                console += in.mid(header, length);
            in.remove(0, header + length);
        }
        // The password is sent once, at the first "Password: " prompt. The loop then watches the
        // console for the board's success or refusal line.
        if (!sent && console.contains("Password: ")) {
            s.write(textFrame(password.toUtf8() + "\r"));
            sent = true;
        }
        if (console.contains("WebREPL connected")) {
            outcome = QStringLiteral("connected");
            break;
        }
        if (console.contains("Access denied")) {
            outcome = QStringLiteral("denied");
            break;
        }
    }
    if (s.state() == QAbstractSocket::ConnectedState) {
        // A close frame with FIN, the mask bit and no payload. After it, the board is given time
        // to close the connection.
        s.write(QByteArray("\x88\x80", 2) + QByteArray(4, '\0'));
        s.waitForBytesWritten(1000);
        s.waitForDisconnected(2000);
    }
    return outcome;
}

// Reads until the board closes the connection or 1 s passes. "HTTP/1.0 200 OK" has " 200 " at
// bytes 8 to 12. Anything other than status 200 with a header end gives an empty object, as does a
// body that is not a JSON object.
QJsonObject BoardProcess::carState() {
    if (m_statePort == 0)
        return {};
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_statePort);
    if (!s.waitForConnected(1000))
        return {};
    // HTTP/1.0: the answer is the body as it is, and the board closes the connection after it.
    s.write("GET /state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000 && s.state() == QAbstractSocket::ConnectedState) {
        if (s.waitForReadyRead(100))
            reply += s.readAll();
    }
    reply += s.readAll();
    const int body = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.") || reply.mid(8, 5) != " 200 " || body < 0)
        return {};
    return QJsonDocument::fromJson(reply.mid(body + 4)).object();
}

// -999 for both sides means no motors object came back. A side that lacks a numeric speed gets
// -999 on its own.
QPair<int, int> BoardProcess::motors() {
    const QJsonObject m = carState().value(QStringLiteral("motors")).toObject();
    if (m.isEmpty())
        return {-999, -999};
    return {m.value(QStringLiteral("left")).toObject().value(QStringLiteral("speed")).toInt(-999),
            m.value(QStringLiteral("right")).toObject().value(QStringLiteral("speed")).toInt(-999)};
}
