/*
 * Serves one WebREPL client at a time over a loopback web socket. Text messages drive a password
 * login, a friendly console that takes a line at a time, and a raw REPL. Binary messages carry
 * 82-byte request headers followed by a file's bytes going into or out of the files table. accept
 * resets the per-connection state, and textIn feeds each character through the login, raw and
 * friendly states. bytesIn assembles headers for request, which sets m_op so that later bytes
 * reach the put or get branch. Every reply goes through sendText or sendBinary, which cut it to
 * frameLimit, while dropAt, losesAByte and hasHashlib choose where a transfer breaks.
 */
#include "fakewebrepl.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QWebSocket>
#include <QtEndian>

namespace {

// Reply to an accepted header and to a finished transfer; the explicit length keeps the two zero
// bytes.
const QByteArray kOk("WB\0\0", 4);
const int kRing = 255;
// Layout read by request: type at byte 2, a little-endian 32-bit size at bytes 12 to 15, and a
// 64-byte name field from byte 18, so 18 + 64 = 82.
const int kHeaderSize = 82;
const QString kPrompt = QStringLiteral(">>> ");
const QString kBanner = QStringLiteral("\r\nMicroPython v1.27.0 on 2026-01-01; ESP module with ESP8266\r\n"
                                       "Type \"help()\" for more information.\r\n");

} // namespace

FakeWebRepl::FakeWebRepl(QObject* parent)
    : QObject(parent), m_server(QStringLiteral("fake WebREPL"), QWebSocketServer::NonSecureMode) {
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeWebRepl::accept);
}

bool FakeWebRepl::listen() {
    // Port 0 lets the system pick a free port, which url reads back through serverPort.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FakeWebRepl::url() const {
    return QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort());
}

void FakeWebRepl::accept() {
    QWebSocket* socket = m_server.nextPendingConnection();
    // While m_client still points at a live socket, a second connection is aborted at once; the
    // QPointer clears itself when the old socket is deleted.
    if (m_client) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_client = socket;
    socket->setParent(this);
    // Each new client starts logged out, in the friendly console, with no transfer and no partial
    // header, so state left by a dropped link does not reach the next one.
    m_loggedIn = false;
    m_typed.clear();
    m_line.clear();
    m_raw = false;
    m_op = Op::None;
    m_header.clear();
    connect(socket, &QWebSocket::textMessageReceived, this, &FakeWebRepl::textIn);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &FakeWebRepl::bytesIn);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    sendText(QStringLiteral("Password: "));
}

void FakeWebRepl::sendText(const QString& text) {
    if (!m_client)
        return;
    // Example: frameLimit 4 sends "Password: " (10 characters) as frames of 4, 4 and 2.
    const int limit = frameLimit > 0 ? frameLimit : int(text.size());
    for (int at = 0; at < text.size();) {
        int n = qMin(limit, int(text.size()) - at);
        // Example: with a limit of 1, a character outside the Basic Multilingual Plane spans two
        // QChars and still goes out as one frame of two.
        if (text.at(at + n - 1).isHighSurrogate() && at + n < text.size())
            ++n; // a character is never cut in two
        m_client->sendTextMessage(text.mid(at, n));
        at += n;
    }
}

void FakeWebRepl::sendBinary(const QByteArray& bytes) {
    if (!m_client)
        return;
    const int limit = frameLimit > 0 ? frameLimit : int(bytes.size());
    // Binary replies are cut at byte boundaries only; with frameLimit 100, a get reply of 258
    // bytes goes out as frames of 100, 100 and 58.
    for (int at = 0; at < bytes.size(); at += limit)
        m_client->sendBinaryMessage(bytes.mid(at, limit));
}

void FakeWebRepl::drop() {
    // Aborting sends no close frame; the disconnected signal that follows deletes the socket.
    if (m_client)
        m_client->abort();
}

void FakeWebRepl::textIn(const QString& message) {
    // The board takes each burst of console input into a ring of 255 bytes and drops the rest;
    // this server reads every byte at once, so the ring is empty whenever a message arrives.
    QByteArray bytes = message.toUtf8();
    // Before login the whole message is kept, so only console input counts toward droppedBytes.
    // Example: a 300-byte burst keeps 255 bytes and adds 45.
    if (m_loggedIn && bytes.size() > kRing) {
        droppedBytes += int(bytes.size()) - kRing;
        bytes.truncate(kRing);
    }
    const QString text = QString::fromUtf8(bytes);
    for (const QChar c : text) {
        if (!m_client)
            return;
        if (!m_loggedIn) {
            // Every character up to a carriage return is collected as the password without echo; a
            // wrong one gets the denial text and then the link is dropped.
            if (c != QLatin1Char('\r')) {
                m_typed += c;
                continue;
            }
            if (m_typed != password) {
                sendText(QStringLiteral("\r\nAccess denied\r\n"));
                drop();
                return;
            }
            // Characters after the carriage return in the same message carry on into the console.
            m_loggedIn = true;
            sendText(QStringLiteral("\r\nWebREPL connected\r\n") + kPrompt);
        } else if (m_raw) {
            // In raw mode Ctrl-D runs the collected code, Ctrl-B returns to the friendly console,
            // Ctrl-C discards the code, and Ctrl-A restarts raw mode; every other character is
            // stored without echo.
            if (c == QChar(0x04)) {
                runRaw();
            } else if (c == QChar(0x02)) {
                m_raw = false;
                sendText(QStringLiteral("\r\n") + kBanner + kPrompt);
            } else if (c == QChar(0x03)) {
                m_rawCode.clear();
            } else if (c == QChar(0x01)) {
                m_rawCode.clear();
                sendText(QStringLiteral("\r\nraw REPL; CTRL-B to exit\r\n>"));
            } else {
                m_rawCode += c;
            }
        } else if (c == QChar(0x01)) {
            // Ctrl-A from the friendly console discards any half-typed line before entering raw
            // mode.
            m_raw = true;
            m_rawCode.clear();
            m_line.clear();
            sendText(QStringLiteral("\r\nraw REPL; CTRL-B to exit\r\n>"));
        } else if (c == QChar(0x02)) {
            m_line.clear();
            sendText(QStringLiteral("\r\n") + kBanner + kPrompt);
        } else if (c == QChar(0x03)) {
            m_line.clear();
            sendText(QStringLiteral("\r\n") + kPrompt);
        } else if (c == QLatin1Char('\r')) {
            // The line's output, if any, comes before a fresh prompt; its characters were already
            // echoed one by one.
            sendText(QStringLiteral("\r\n") + runLine(m_line) + kPrompt);
            m_line.clear();
        } else if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            // Only printable ASCII is kept and echoed; line feeds and other characters are
            // ignored.
            m_line += c;
            sendText(c);
        }
    }
}

// Of a friendly line, only the page's probe is understood: it prints the text it adds up.
QString FakeWebRepl::runLine(const QString& line) {
    // Example: a line ending in print('ab'+'cd') yields "abcd" and a line break; any other line
    // yields no output, only the prompt textIn adds.
    static const QRegularExpression probe(QStringLiteral("print\\('([^']*)'\\+'([^']*)'\\)$"));
    const auto m = probe.match(line);
    return m.hasMatch() ? m.captured(1) + m.captured(2) + QStringLiteral("\r\n") : QString();
}

// Only what the page runs after a put: its check script, with the arguments in the line or, for
// long names, in a script of their own. A script missing or without its result line fails as
// Python would.
void FakeWebRepl::runRaw() {
    // The link drops before the code is looked at, so the page gets neither OK nor a result.
    if (dropAt == DropAt::RawRepl) {
        drop();
        return;
    }
    // Group 1 is the script's file name, and group 2 is whatever lies between the braces.
    static const QRegularExpression run(
        QStringLiteral("^exec\\(open\\('([^']+)'\\)\\.read\\(\\),\\{(.*)\\}\\)$"));
    // The final name, the temporary name and a lowercase hex hash prefix, possibly empty;
    // backslash escapes are stepped over, not undone.
    static const QRegularExpression args(
        QStringLiteral("\\('((?:[^'\\\\]|\\\\.)*)','((?:[^'\\\\]|\\\\.)*)','([0-9a-f]*)'\\)"));
    const QString code = m_rawCode;
    m_rawCode.clear();
    QString out, err;
    const auto call = run.match(code);
    const QByteArray script = call.hasMatch() ? files.value(call.captured(1).toUtf8()) : QByteArray();
    // With empty braces the arguments are searched for in the script file itself; otherwise they
    // are searched for in the call.
    const auto a = args.match(call.captured(2).isEmpty() ? QString::fromUtf8(script) : call.captured(2));
    // A call that does not match or names an absent file gives ENOENT; a script lacking the
    // CHECK1: marker or the arguments gives a syntax error.
    if (!call.hasMatch() || !files.contains(call.captured(1).toUtf8())) {
        err =
            QStringLiteral("Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
                           "OSError: [Errno 2] ENOENT\r\n");
    } else if (!script.contains("CHECK1:") || !a.hasMatch()) {
        err = QStringLiteral("Traceback (most recent call last):\r\nSyntaxError: invalid syntax\r\n");
    } else {
        ++checkRuns;
        const QByteArray name = a.captured(1).toUtf8();
        const QByteArray tmp = a.captured(2).toUtf8();
        const QByteArray hash = a.captured(3).toLatin1();
        // The long-form script is removed even when the check below then fails.
        if (call.captured(2).isEmpty())
            files.remove(call.captured(1).toUtf8()); // the long form removes itself
        if (!files.contains(tmp)) {
            err = QStringLiteral("Traceback (most recent call last):\r\nOSError: [Errno 2] ENOENT\r\n");
        } else if (!hash.isEmpty() && !hasHashlib) {
            out = QStringLiteral("CHECK1:NOHASH\r\n");
        } else if (!hash.isEmpty() && QCryptographicHash::hash(files.value(tmp), QCryptographicHash::Sha256)
                                              .toHex()
                                              .left(hash.size()) != hash) {
            // A mismatch deletes the temporary file. Only as many hex digits as the page sent are
            // compared, so 8 digits check the first 4 bytes of the SHA-256.
            files.remove(tmp);
            out = QStringLiteral("CHECK1:BAD\r\n");
        } else {
            // The temporary file is renamed to the final name, replacing any older file, and its
            // size is reported.
            files[name] = files.take(tmp);
            out = QStringLiteral("CHECK1:") + QString::number(files[name].size()) + QStringLiteral("\r\n");
        }
    }
    // Answer in the raw REPL's shape: OK, output, Ctrl-D, error text, Ctrl-D, then > for the next
    // command.
    sendText(QStringLiteral("OK") + out + QChar(0x04) + err + QChar(0x04) + QLatin1Char('>'));
}

void FakeWebRepl::bytesIn(const QByteArray& bytes) {
    // One message can hold the end of one step and the start of the next, so the loop keeps
    // consuming from i.
    for (int i = 0; i < bytes.size() && m_client;) {
        if (m_op == Op::None) {
            // Header bytes accumulate across messages until all 82 are present, so a header cut
            // into one-byte frames still arrives whole.
            const int n = qMin(kHeaderSize - int(m_header.size()), int(bytes.size()) - i);
            m_header += bytes.mid(i, n);
            i += n;
            if (m_header.size() == kHeaderSize)
                request();
        } else if (m_op == Op::Put) {
            // No more than the declared size is taken, so bytes past the file's end start the next
            // header.
            const int n = qMin(int(m_size) - int(m_data.size()), int(bytes.size()) - i);
            m_data += bytes.mid(i, n);
            i += n;
            // Example: for a 1000-byte put the link drops once 500 or more bytes have arrived, so
            // no file is stored.
            if (dropAt == DropAt::PutData && m_data.size() >= int(m_size) / 2) {
                drop();
                return;
            }
            if (m_data.size() == int(m_size)) {
                // Index 512 is the 513th byte; it is removed after the whole file has arrived, so
                // the page gets OK for a file one byte short.
                if (losesAByte && m_data.size() > 512)
                    m_data.remove(512, 1);
                files[m_name] = m_data;
                m_op = Op::None;
                sendBinary(kOk);
            }
        } else {
            // Each piece is up to 256 bytes, prefixed by its length as a little-endian 16-bit
            // number; a zero-length piece ends the file and is followed by OK. Example: a 300-byte
            // file goes as 256, 44, then 0.
            ++i; // each byte asks for the next piece of the file
            // Example: with a 300-byte file, m_sent is 256 at the second request, which is at
            // least 150, so that request drops the link.
            if (dropAt == DropAt::GetData && m_sent >= m_data.size() / 2) {
                drop();
                return;
            }
            const QByteArray piece = m_data.mid(m_sent, 256);
            m_sent += int(piece.size());
            QByteArray reply(2, '\0');
            qToLittleEndian<quint16>(quint16(piece.size()), reply.data());
            sendBinary(reply + piece);
            if (piece.isEmpty()) {
                m_op = Op::None;
                sendBinary(kOk);
            }
        }
    }
}

void FakeWebRepl::request() {
    // The header is copied and cleared first, so the next one starts fresh whatever this one asks
    // for.
    const QByteArray h = m_header;
    m_header.clear();
    const char type = h.at(2);
    m_size = qFromLittleEndian<quint32>(h.constData() + 12);
    const QByteArray field = h.mid(18, 64);
    // The name ends at the first zero byte, or fills all 64 bytes when there is none.
    m_name = field.left(field.indexOf('\0') < 0 ? 64 : field.indexOf('\0'));
    // Type 1 is a put and type 2 a get; an unknown type, a get of an absent file, or a header not
    // starting with WA ends the link.
    if (!h.startsWith("WA") || (type == 2 && !files.contains(m_name)) ||
        (type == 1 && dropAt == DropAt::PutHeader) || (type != 1 && type != 2)) {
        drop(); // the board answers a failed open by dropping the link
        return;
    }
    sendBinary(kOk);
    getRequests += type == 2;
    m_data = type == 1 ? QByteArray() : files.value(m_name);
    m_sent = 0;
    m_op = type == 1 ? Op::Put : Op::Get;
    // An empty put has no data to wait for, so it is stored at once and answered with a second OK.
    if (m_op == Op::Put && m_size == 0) {
        files[m_name] = QByteArray();
        m_op = Op::None;
        sendBinary(kOk);
    }
}
