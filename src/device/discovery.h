#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Boards listen for discovery and connect datagrams on this port.
constexpr quint16 kDiscoveryPort = 10086;

struct DatagramTarget {
    QHostAddress address;
    quint16 port = kDiscoveryPort;
};

// The host's own addresses as texts, in the order the system gives them. The host's name is
// resolved first; where that yields nothing but loopback (as on Linux, where /etc/hosts maps the
// name to 127.0.x.x), the IPv4 addresses of the interfaces that are up are taken instead.
QStringList systemLocalAddresses();

// Sends each datagram to the address it was meant for, on the discovery port.
DatagramTarget directRoute(const QHostAddress& address);

// The two places where discovery meets the machine's network. A test puts in its own address list
// and sends the datagrams meant for broadcast or board addresses to receivers on loopback.
struct DiscoveryNetwork {
    std::function<QStringList()> localAddresses = systemLocalAddresses;
    std::function<DatagramTarget(const QHostAddress&)> route = directRoute;
};

// A 24-bit network is assumed whatever the interface's real mask: 192.168.1.23 gives 192.168.1.255.
QString broadcastAddressFor(const QString& address);

struct BoardReply {
    QString name;    // the reply decoded as UTF-8; bytes that are not UTF-8 become U+FFFD
    QString address; // the sender, as dotted text
};

// One scan: one discovery datagram to the broadcast address of each local 192.168 address, all
// from one socket, then the first datagram that reaches that socket within 2 s, whatever it holds.
// Blocks the calling thread meanwhile. Nothing when no datagram came, or when the scan could not be
// made at all (no socket, or every send refused).
std::optional<BoardReply> scanForBoard(const DiscoveryNetwork& network);

// The text the user gave as the board's address, as a destination: an IPv4 address in dotted
// form, an IPv6 address, or a host name (letters, digits, dots, hyphens) that the resolver knows.
// Nothing for any other text, so that only such texts ever reach the link address the REPL page
// is given.
std::optional<QHostAddress> boardAddressFor(const QString& text);

// Sends "connect" from a fresh socket to the given address; false when the send was refused.
bool sendConnectDatagram(const DiscoveryNetwork& network, const QHostAddress& address);
