#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;
class QUdpSocket;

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

// The two places where discovery meets the machine's network, and the port boards answer from. A
// test puts in its own address list, sends the datagrams meant for broadcast or board addresses to
// receivers on loopback, and has those answer from a port of its own.
struct DiscoveryNetwork {
    std::function<QStringList()> localAddresses = systemLocalAddresses;
    std::function<DatagramTarget(const QHostAddress&)> route = directRoute;
    // A board answers from its discovery socket; a datagram from any other port is not a reply.
    quint16 replyPort = kDiscoveryPort;
};

// A 24-bit network is assumed whatever the interface's real mask: 192.168.1.23 gives 192.168.1.255.
QString broadcastAddressFor(const QString& address);

struct BoardReply {
    QString name;    // the reply, a board name (see boardNameFrom)
    QString address; // the sender, as dotted text
};

// The longest board name in UTF-8 bytes, as the board settings let it be given.
constexpr int kMaxBoardNameBytes = 32;
// A scan lists at most this many boards; replies that come after are not listed.
constexpr int kMaxBoardsPerScan = 254;

// Whether a text can be a board's name: 1 to 32 bytes in UTF-8, not only spaces, and without
// control characters (C0, DEL, C1), line or paragraph separators, bidi controls or other
// invisible characters that could make one name look like another (format characters and
// Unicode's default-ignorable code points).
bool isBoardName(const QString& name);
// Whether bytes are strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isStrictUtf8(const QByteArray& bytes);
// A discovery reply as a board's name; nothing unless the bytes are strict UTF-8 (no overlong
// forms, no surrogates, nothing beyond U+10FFFF) and the text is a board name.
std::optional<QString> boardNameFrom(const QByteArray& reply);

// One scan: one discovery datagram to the broadcast address of each local 192.168 address, all
// from one socket, then every reply that reaches that socket within 2 s, one per board, as long as
// it is a board name and fewer than 254 boards are listed. It runs on the event loop, so the window
// stays usable meanwhile.
class BoardScan final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardScan)

public:
    explicit BoardScan(DiscoveryNetwork network, QObject* parent = nullptr);

    // Sends the discovery datagrams and starts the 2 s. A scan that cannot be made at all (no
    // socket, every send refused) finishes at once, from the event loop, without boards.
    void start();
    bool isRunning() const { return m_running; }
    // The boards that answered so far, in the order their first replies came.
    const QList<BoardReply>& boards() const { return m_boards; }

signals:
    // Another board answered; count is how many have so far.
    void boardFound(int count);
    // The 2 s are over, or the scan could not be made; boards() holds the outcome.
    void finished();

private:
    void readReplies();
    void finish();

    DiscoveryNetwork m_network;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_deadline = nullptr;
    QList<BoardReply> m_boards;
    bool m_running = false;
};

// Boards in the order a pupil looks for theirs: by name, numbers in names by value ("2号车" before
// "10号车"), boards of the same name by address.
void sortBoards(QList<BoardReply>& boards);
// Compares two texts with runs of digits taken as numbers; <0, 0 or >0.
int naturalCompare(const QString& a, const QString& b);
// A board as the device list shows it: "name (address)", or only the address for a board that
// gave no name.
QString boardEntryText(const BoardReply& board);

// What the text the user gave as the board's address is: an IPv4 address in dotted form, an IPv6
// address, or a host name (letters, digits, dots, hyphens) to be looked up. Any other text is
// none of these, so that only such texts ever reach the link address the REPL page is given.
// Each part of a dotted address is read as decimal whatever its leading zeros ("192.168.88.010"
// is 192.168.88.10, as the pupil means it, not octal as the system's parser would read it).
struct BoardAddressText {
    enum class Kind { Invalid, Address, HostName };
    Kind kind = Kind::Invalid;
    QHostAddress address; // for an address
    // The text to dial and to show: a dotted address in its plain form, anything else as given.
    QString text;
};
BoardAddressText parseBoardAddress(const QString& text);

// Looks a host name up without holding up the event loop, and gives up when the resolver has not
// answered within the time limit. Starting another lookup, cancelling or deleting this one drops
// the lookup under way: nothing of it arrives afterwards.
class BoardAddressLookup final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardAddressLookup)

public:
    enum class Failure {
        NotFound, // the name is not known
        Failed,   // the resolver could not be asked, or answered with an error
        TimedOut, // no answer within the time limit
    };
    Q_ENUM(Failure)

    static constexpr int kDefaultLimitMs = 5000;

    explicit BoardAddressLookup(QObject* parent = nullptr, int limitMs = kDefaultLimitMs);
    ~BoardAddressLookup() override;

    void start(const QString& name);
    void cancel();
    bool isRunning() const { return m_id >= 0; }

signals:
    // The name's first IPv4 address, else its first address.
    void found(const QHostAddress& address);
    void failed(BoardAddressLookup::Failure why);

private:
    void drop();

    const int m_limitMs;
    QTimer* m_deadline;
    QObject* m_receiver = nullptr; // takes the lookup's result; gone with the lookup it belongs to
    int m_id = -1;
};

// Sends "connect" from a fresh socket to the given address; false when the send was refused.
bool sendConnectDatagram(const DiscoveryNetwork& network, const QHostAddress& address);

// Asks one board for its name: the discovery datagram to its address alone, and its first reply
// from that address within 2 s, if that is a board name. The name comes from the board's own
// settings, as in a scan, and asking it interrupts nothing the board runs.
class BoardNameQuery final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardNameQuery)

public:
    explicit BoardNameQuery(DiscoveryNetwork network, QObject* parent = nullptr);

    // Drops a question still open, then asks the board at this address.
    void ask(const QHostAddress& address);

signals:
    void answered(const QHostAddress& address, const QString& name);

private:
    DiscoveryNetwork m_network;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_deadline;
    QHostAddress m_address;
};
