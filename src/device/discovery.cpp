#include "discovery.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

const QByteArray kScanPayload = QByteArrayLiteral("scanesp8266");
const QByteArray kConnectPayload = QByteArrayLiteral("connect");
constexpr int kReplyWaitMs = 2000;
constexpr qint64 kReplyBuffer = 1024;

QStringList interfaceAddresses() {
    QStringList out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                out << entry.ip().toString();
    }
    return out;
}

} // namespace

bool isStrictUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    for (int i = 0; i < n;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        uint code = 0;
        uint least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u, least = 0x10000;
        } else {
            return false; // a continuation byte without its lead, or no UTF-8 lead at all
        }
        if (n - i < length)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

namespace {

// Unicode's Default_Ignorable_Code_Point: drawn as nothing wherever they stand.
bool isDefaultIgnorable(uint code) {
    static const std::pair<uint, uint> ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [code](const auto& r) { return code >= r.first && code <= r.second; });
}

// Four parts of decimal digits; leading zeros do not make a part octal.
std::optional<quint32> dottedQuad(const QString& text) {
    static const QRegularExpression quad(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch m = quad.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    quint32 value = 0;
    for (int i = 1; i <= 4; ++i) {
        QString part = m.captured(i);
        while (part.size() > 1 && part.startsWith(QLatin1Char('0')))
            part.remove(0, 1);
        bool ok = false;
        const uint byte = part.size() <= 3 ? part.toUInt(&ok, 10) : 256;
        if (!ok || byte > 255)
            return std::nullopt;
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

QStringList systemLocalAddresses() {
    QStringList resolved;
    bool beyondLoopback = false;
    const auto addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    for (const QHostAddress& address : addresses) {
        resolved << address.toString();
        beyondLoopback = beyondLoopback || !address.isLoopback();
    }
    return beyondLoopback ? resolved : interfaceAddresses();
}

bool isBoardName(const QString& name) {
    if (name.isEmpty() || name.toUtf8().size() > kMaxBoardNameBytes)
        return false;
    bool onlySpace = true;
    const QVector<uint> codes = name.toUcs4();
    for (const uint code : codes) {
        switch (QChar::category(code)) {
        case QChar::Other_Control:       // C0, DEL, C1
        case QChar::Other_Format:        // bidi controls, zero-width characters and the like
        case QChar::Other_Surrogate:     // half of a character
        case QChar::Separator_Line:      // U+2028
        case QChar::Separator_Paragraph: // U+2029
            return false;
        default:
            break;
        }
        if (isDefaultIgnorable(code))
            return false;
        onlySpace = onlySpace && QChar::isSpace(code);
    }
    return !onlySpace;
}

std::optional<QString> boardNameFrom(const QByteArray& reply) {
    if (reply.size() > kMaxBoardNameBytes || !isStrictUtf8(reply))
        return std::nullopt;
    // Decoded in full, NULs included, and unchanged: the decoder drops a byte order mark in front.
    QString name = QString::fromUtf8(reply.constData(), reply.size());
    if (name.toUtf8() != reply || !isBoardName(name))
        return std::nullopt;
    return name;
}

DatagramTarget directRoute(const QHostAddress& address) {
    return {address, kDiscoveryPort};
}

QString broadcastAddressFor(const QString& address) {
    return address.left(address.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".255");
}

BoardScan::BoardScan(DiscoveryNetwork network, QObject* parent)
    : QObject(parent), m_network(std::move(network)), m_deadline(new QTimer(this)) {
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, &BoardScan::finish);
}

void BoardScan::start() {
    if (m_running)
        return;
    m_running = true;
    m_boards.clear();
    delete m_socket;
    m_socket = new QUdpSocket(this);
    connect(m_socket, &QUdpSocket::readyRead, this, &BoardScan::readReplies);
    // A scan that cannot be made ends like one without a reply, but from the event loop, as every
    // scan does, so that the caller's state is the same whichever way it ends.
    const auto giveUp = [this] { QTimer::singleShot(0, this, &BoardScan::finish); };

    // Bound before sending (the first send would bind it the same way) so that replies are heard
    // also when no local address qualifies and nothing is sent. Qt allows broadcast on every UDP
    // socket it opens, so the subnet broadcast addresses are accepted as destinations.
    if (!m_socket->bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress)) {
        giveUp();
        return;
    }

    int attempted = 0;
    int sent = 0;
    const QStringList locals = m_network.localAddresses();
    for (const QString& local : locals) {
        if (!local.startsWith(QLatin1String("192.168")))
            continue;
        ++attempted;
        const QHostAddress broadcast(broadcastAddressFor(local));
        if (broadcast.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const DatagramTarget target = m_network.route(broadcast);
        // A refused send (an interface without broadcast, say) does not stop the others: any
        // board on another network may still answer.
        if (m_socket->writeDatagram(kScanPayload, target.address, target.port) == kScanPayload.size())
            ++sent;
    }
    if (attempted > 0 && sent == 0) {
        giveUp(); // nobody can answer; waiting would only hold up the user
        return;
    }
    m_deadline->start(kReplyWaitMs);
}

void BoardScan::readReplies() {
    while (m_socket && m_socket->hasPendingDatagrams()) {
        // A reply longer than the buffer is cut at its end, and so longer than a name can be.
        QByteArray payload(kReplyBuffer, Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 size = m_socket->readDatagram(payload.data(), kReplyBuffer, &sender, &senderPort);
        if (size < 0)
            break;
        if (senderPort != m_network.replyPort || m_boards.size() >= kMaxBoardsPerScan)
            continue;
        // The same board answers once per discovery datagram it hears: twice when this host has
        // two addresses on its network.
        const QString address = sender.toString();
        const bool known = std::any_of(m_boards.cbegin(), m_boards.cend(),
                                       [&](const BoardReply& b) { return b.address == address; });
        if (known)
            continue;
        // Whatever else answers the broadcast is no board: a name that is not a board name is
        // dropped, and the sender may still answer with one.
        payload.truncate(static_cast<int>(size));
        std::optional<QString> name = boardNameFrom(payload);
        if (!name)
            continue;
        m_boards.append({std::move(*name), address});
        emit boardFound(m_boards.size());
    }
}

void BoardScan::finish() {
    if (!m_running)
        return;
    m_deadline->stop();
    if (m_socket && m_socket->state() == QAbstractSocket::BoundState)
        readReplies(); // arrived before the deadline, not yet taken from the socket
    delete m_socket;
    m_socket = nullptr;
    m_running = false;
    emit finished();
}

namespace {

// A run of digits as its value in plain ASCII digits, without leading zeros, so that two runs
// compare by length first and then digit by digit.
QString digitRun(const QString& text, int& pos) {
    QString run;
    for (; pos < text.size() && text.at(pos).isDigit(); ++pos)
        if (!run.isEmpty() || text.at(pos).digitValue() != 0)
            run += QChar(QLatin1Char('0').unicode() + text.at(pos).digitValue());
    return run;
}

QString textRun(const QString& text, int& pos) {
    const int from = pos;
    while (pos < text.size() && !text.at(pos).isDigit())
        ++pos;
    return text.mid(from, pos - from);
}

QString shownName(const BoardReply& board) {
    return board.name.isEmpty() ? board.address : board.name;
}

} // namespace

int naturalCompare(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const QString x = digitRun(a, i);
            const QString y = digitRun(b, j);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y))
                return c;
        } else {
            const QString x = textRun(a, i);
            const QString y = textRun(b, j);
            if (const int c = x.compare(y, Qt::CaseInsensitive))
                return c;
        }
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

void sortBoards(QList<BoardReply>& boards) {
    std::stable_sort(boards.begin(), boards.end(), [](const BoardReply& x, const BoardReply& y) {
        if (const int c = naturalCompare(shownName(x), shownName(y)))
            return c < 0;
        const quint32 ax = QHostAddress(x.address).toIPv4Address();
        const quint32 ay = QHostAddress(y.address).toIPv4Address();
        return ax != ay ? ax < ay : x.address < y.address;
    });
}

QString boardEntryText(const BoardReply& board) {
    if (board.name.isEmpty())
        return board.address;
    return QStringLiteral("%1 (%2)").arg(board.name, board.address);
}

BoardAddressText parseBoardAddress(const QString& text) {
    using Kind = BoardAddressText::Kind;
    if (text.contains(QLatin1Char(':'))) {
        static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+(%[A-Za-z0-9_.-]+)?$"));
        const QHostAddress address(text);
        if (ipv6.match(text).hasMatch() && address.protocol() == QAbstractSocket::IPv6Protocol)
            return {Kind::Address, address, text};
        return {};
    }
    static const QRegularExpression allDigitsAndDots(QStringLiteral("^[0-9.]+$"));
    if (allDigitsAndDots.match(text).hasMatch()) {
        const std::optional<quint32> value = dottedQuad(text);
        if (!value)
            return {};
        const QHostAddress address(*value);
        return {Kind::Address, address, address.toString()};
    }

    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]{1,253}$"));
    if (!hostName.match(text).hasMatch())
        return {};
    // A name whose last label is all digits is a mistyped address ("192.168.1"), which the
    // resolver would quietly read as another address.
    QString trimmed = text;
    if (trimmed.endsWith(QLatin1Char('.')))
        trimmed.chop(1);
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    if (digits.match(trimmed.section(QLatin1Char('.'), -1)).hasMatch())
        return {};
    return {Kind::HostName, QHostAddress(), text};
}

BoardAddressLookup::BoardAddressLookup(QObject* parent, int limitMs)
    : QObject(parent), m_limitMs(limitMs), m_deadline(new QTimer(this)) {
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may end the limit 5% early
    connect(m_deadline, &QTimer::timeout, this, [this] {
        drop();
        emit failed(Failure::TimedOut);
    });
}

BoardAddressLookup::~BoardAddressLookup() {
    drop();
}

void BoardAddressLookup::start(const QString& name) {
    drop();
    // The system resolver blocks until it has an answer; Qt asks it from a thread of its own and
    // hands the result to the receiver on this thread. A receiver deleted before then gets none.
    m_receiver = new QObject(this);
    QObject* receiver = m_receiver;
    m_id = QHostInfo::lookupHost(name, receiver, [this, receiver](const QHostInfo& info) {
        if (receiver != m_receiver)
            return;
        m_deadline->stop();
        m_id = -1;
        m_receiver = nullptr;
        receiver->deleteLater(); // this call runs in its event handler
        const auto addresses = info.addresses();
        if (info.error() == QHostInfo::NoError && !addresses.isEmpty()) {
            const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol;
            });
            emit found(ipv4 != addresses.cend() ? *ipv4 : addresses.first());
        } else {
            emit failed(info.error() == QHostInfo::UnknownError ? Failure::Failed : Failure::NotFound);
        }
    });
    m_deadline->start(m_limitMs);
}

void BoardAddressLookup::cancel() {
    drop();
}

void BoardAddressLookup::drop() {
    m_deadline->stop();
    if (m_id >= 0)
        QHostInfo::abortHostLookup(m_id);
    m_id = -1;
    // The resolver's thread may still be waiting; its result finds no receiver.
    delete m_receiver;
    m_receiver = nullptr;
}

bool sendConnectDatagram(const DiscoveryNetwork& network, const QHostAddress& address) {
    QUdpSocket socket;
    const DatagramTarget target = network.route(address);
    return socket.writeDatagram(kConnectPayload, target.address, target.port) == kConnectPayload.size();
}

BoardNameQuery::BoardNameQuery(DiscoveryNetwork network, QObject* parent)
    : QObject(parent), m_network(std::move(network)), m_deadline(new QTimer(this)) {
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        delete m_socket;
        m_socket = nullptr;
    });
}

void BoardNameQuery::ask(const QHostAddress& address) {
    delete m_socket;
    m_address = address;
    m_socket = new QUdpSocket(this);
    QUdpSocket* socket = m_socket;
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
        while (socket == m_socket && socket->hasPendingDatagrams()) {
            QByteArray payload(kReplyBuffer, Qt::Uninitialized);
            QHostAddress sender;
            quint16 senderPort = 0;
            const qint64 size = socket->readDatagram(payload.data(), kReplyBuffer, &sender, &senderPort);
            if (size < 0)
                break;
            const DatagramTarget asked = m_network.route(m_address);
            if (senderPort != m_network.replyPort ||
                !sender.isEqual(asked.address, QHostAddress::TolerantConversion))
                continue;
            payload.truncate(size);
            const std::optional<QString> name = boardNameFrom(payload);
            if (!name)
                continue;
            m_deadline->stop();
            m_socket->deleteLater();
            m_socket = nullptr;
            emit answered(m_address, *name);
            return;
        }
    });
    const DatagramTarget target = m_network.route(address);
    if (socket->writeDatagram(kScanPayload, target.address, target.port) != kScanPayload.size()) {
        delete m_socket;
        m_socket = nullptr;
        return;
    }
    m_deadline->start(kReplyWaitMs);
}
