#include "discovery.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUdpSocket>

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

bool isDottedQuad(const QString& text) {
    static const QRegularExpression quad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    return quad.match(text).hasMatch();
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

DatagramTarget directRoute(const QHostAddress& address) {
    return {address, kDiscoveryPort};
}

QString broadcastAddressFor(const QString& address) {
    return address.left(address.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".255");
}

std::optional<BoardReply> scanForBoard(const DiscoveryNetwork& network) {
    QUdpSocket socket;
    // Bound before sending (the first send would bind it the same way) so that the wait below is
    // a real wait also when no local address qualifies and nothing is sent. Qt allows broadcast on
    // every UDP socket it opens, so the subnet broadcast addresses are accepted as destinations.
    if (!socket.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress))
        return std::nullopt;

    int attempted = 0;
    int sent = 0;
    const QStringList locals = network.localAddresses();
    for (const QString& local : locals) {
        if (!local.startsWith(QLatin1String("192.168")))
            continue;
        ++attempted;
        const QHostAddress broadcast(broadcastAddressFor(local));
        if (broadcast.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const DatagramTarget target = network.route(broadcast);
        // A refused send (an interface without broadcast, say) does not stop the others: any
        // board on another network may still answer.
        if (socket.writeDatagram(kScanPayload, target.address, target.port) == kScanPayload.size())
            ++sent;
    }
    if (attempted > 0 && sent == 0)
        return std::nullopt; // nobody can answer; waiting would only hold up the user

    const QDeadlineTimer deadline(kReplyWaitMs);
    while (!socket.hasPendingDatagrams()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return std::nullopt;
        if (!socket.waitForReadyRead(static_cast<int>(left)) && socket.state() != QAbstractSocket::BoundState)
            return std::nullopt;
    }

    // A longer reply is cut at the buffer's end: the board did answer, so it is listed with what
    // was read.
    QByteArray payload(kReplyBuffer, Qt::Uninitialized);
    QHostAddress sender;
    const qint64 size = socket.readDatagram(payload.data(), kReplyBuffer, &sender);
    if (size < 0)
        return std::nullopt;
    payload.truncate(static_cast<int>(size));
    return BoardReply{QString::fromUtf8(payload), sender.toString()};
}

std::optional<QHostAddress> boardAddressFor(const QString& text) {
    if (text.contains(QLatin1Char(':'))) {
        static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+(%[A-Za-z0-9_.-]+)?$"));
        const QHostAddress address(text);
        if (ipv6.match(text).hasMatch() && address.protocol() == QAbstractSocket::IPv6Protocol)
            return address;
        return std::nullopt;
    }
    if (isDottedQuad(text)) {
        const QHostAddress address(text);
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
        return std::nullopt;
    }

    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]{1,253}$"));
    if (!hostName.match(text).hasMatch())
        return std::nullopt;
    // A name whose last label is all digits is a mistyped address ("192.168.1"), which the
    // resolver would quietly read as another address.
    QString trimmed = text;
    if (trimmed.endsWith(QLatin1Char('.')))
        trimmed.chop(1);
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    if (digits.match(trimmed.section(QLatin1Char('.'), -1)).hasMatch())
        return std::nullopt;

    const auto addresses = QHostInfo::fromName(text).addresses();
    for (const QHostAddress& address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    if (!addresses.isEmpty())
        return addresses.first();
    return std::nullopt;
}

bool sendConnectDatagram(const DiscoveryNetwork& network, const QHostAddress& address) {
    QUdpSocket socket;
    const DatagramTarget target = network.route(address);
    return socket.writeDatagram(kConnectPayload, target.address, target.port) == kConnectPayload.size();
}
