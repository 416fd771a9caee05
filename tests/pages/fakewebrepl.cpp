#include "fakewebrepl.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QWebSocket>
#include <QtEndian>

namespace {

const QByteArray kOk("WB\0\0", 4);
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
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FakeWebRepl::url() const {
    return QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort());
}

void FakeWebRepl::accept() {
    QWebSocket* socket = m_server.nextPendingConnection();
    if (m_client) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_client = socket;
    socket->setParent(this);
    m_loggedIn = false;
    m_typed.clear();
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
    const int limit = frameLimit > 0 ? frameLimit : int(text.size());
    for (int at = 0; at < text.size();) {
        int n = qMin(limit, int(text.size()) - at);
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
    for (int at = 0; at < bytes.size(); at += limit)
        m_client->sendBinaryMessage(bytes.mid(at, limit));
}

void FakeWebRepl::drop() {
    if (m_client)
        m_client->abort();
}

void FakeWebRepl::textIn(const QString& text) {
    for (const QChar c : text) {
        if (!m_client)
            return;
        if (!m_loggedIn) {
            if (c != QLatin1Char('\r')) {
                m_typed += c;
                continue;
            }
            if (m_typed != password) {
                sendText(QStringLiteral("\r\nAccess denied\r\n"));
                drop();
                return;
            }
            m_loggedIn = true;
            sendText(QStringLiteral("\r\nWebREPL connected\r\n") + kPrompt);
        } else if (m_raw) {
            if (c == QChar(0x04)) {
                runRaw();
            } else if (c == QChar(0x02)) {
                m_raw = false;
                sendText(kBanner + kPrompt);
            } else {
                m_rawCode += c;
            }
        } else if (c == QChar(0x01)) {
            m_raw = true;
            m_rawCode.clear();
            sendText(QStringLiteral("\r\nraw REPL; CTRL-B to exit\r\n>"));
        } else if (c == QLatin1Char('\r')) {
            sendText(QStringLiteral("\r\n") + kPrompt);
        } else {
            sendText(c);
        }
    }
}

// Only what the page runs after a put: its check (hash, compare, rename) or its plain rename.
void FakeWebRepl::runRaw() {
    if (dropAt == DropAt::RawRepl) {
        drop();
        return;
    }
    static const QRegularExpression hashOf(QStringLiteral("_sha\\('([^']*)'\\)\n"));
    static const QRegularExpression expected(QStringLiteral("_h!='([0-9a-f]{64})'"));
    static const QRegularExpression rename(QStringLiteral("os\\.rename\\('([^']*)','([^']*)'\\)"));
    const QString code = m_rawCode;
    m_rawCode.clear();
    QString out, err;
    const auto check = hashOf.match(code);
    const auto names = rename.match(code);
    if (check.hasMatch() && !hasHashlib) {
        out = QStringLiteral("NOHASH\r\n");
    } else if (check.hasMatch() &&
               QCryptographicHash::hash(files.value(check.captured(1).toUtf8()), QCryptographicHash::Sha256)
                       .toHex() != expected.match(code).captured(1).toLatin1()) {
        files.remove(check.captured(1).toUtf8());
        out = QStringLiteral("BAD\r\n");
    } else if (names.hasMatch() && files.contains(names.captured(1).toUtf8())) {
        const QByteArray to = names.captured(2).toUtf8();
        files[to] = files.take(names.captured(1).toUtf8());
        out = QString::number(files[to].size()) + QStringLiteral("\r\n");
    } else {
        err = QStringLiteral("Traceback (most recent call last):\r\nOSError: 2\r\n");
    }
    sendText(QStringLiteral("OK") + out + QChar(0x04) + err + QChar(0x04) + QLatin1Char('>'));
}

void FakeWebRepl::bytesIn(const QByteArray& bytes) {
    for (int i = 0; i < bytes.size() && m_client;) {
        if (m_op == Op::None) {
            const int n = qMin(kHeaderSize - int(m_header.size()), int(bytes.size()) - i);
            m_header += bytes.mid(i, n);
            i += n;
            if (m_header.size() == kHeaderSize)
                request();
        } else if (m_op == Op::Put) {
            const int n = qMin(int(m_size) - int(m_data.size()), int(bytes.size()) - i);
            m_data += bytes.mid(i, n);
            i += n;
            if (dropAt == DropAt::PutData && m_data.size() >= int(m_size) / 2) {
                drop();
                return;
            }
            if (m_data.size() == int(m_size)) {
                if (losesAByte && m_data.size() > 512)
                    m_data.remove(512, 1);
                files[m_name] = m_data;
                m_op = Op::None;
                sendBinary(kOk);
            }
        } else {
            ++i; // each byte asks for the next piece of the file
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
    const QByteArray h = m_header;
    m_header.clear();
    const char type = h.at(2);
    m_size = qFromLittleEndian<quint32>(h.constData() + 12);
    const QByteArray field = h.mid(18, 64);
    m_name = field.left(field.indexOf('\0') < 0 ? 64 : field.indexOf('\0'));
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
    if (m_op == Op::Put && m_size == 0) {
        files[m_name] = QByteArray();
        m_op = Op::None;
        sendBinary(kOk);
    }
}
