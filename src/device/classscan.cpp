/*
 * Finds boards on the local 192.168 networks by broadcasting both the status question and the name
 * question over UDP, and merges the answers by sender address into ClassBoard records. scan()
 * binds a fresh socket, sends the datagrams and starts the 2 s deadline; readAnswers() drains the
 * socket on each readyRead; finish() drains what is left, deletes the socket, sorts the boards and
 * emits found once. The three share m_running, m_socket and m_boards. The static helpers compare
 * firmware versions and read the version out of the program's own fwversion.py.
 */
#include "classscan.h"

#include "datafolders.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include <algorithm>
#include <utility>

namespace {

const QByteArray kStatusPayload = QByteArrayLiteral("statusesp8266");
const QByteArray kScanPayload = QByteArrayLiteral("scanesp8266");
constexpr int kAnswerWaitMs = 2000;
// One byte more than an answer may have, so that a longer one shows as too long.
constexpr qint64 kAnswerBuffer = kMaxStatusBytes + 1;
// fwversion.py is one line; a file far larger is no version file.
constexpr qint64 kMaxVersionFileBytes = 4096;

// Only called after isVersion has passed, so each part has 1 to 9 digits and the conversion cannot
// overflow: "1.20.3" gives {1, 20, 3}.
QVector<qulonglong> versionNumbers(const QString& version) {
    QVector<qulonglong> numbers;
    const auto parts = version.splitRef(QLatin1Char('.'));
    for (const QStringRef& part : parts)
        numbers << part.toULongLong();
    return numbers;
}

bool boardOrder(const ClassBoard& x, const ClassBoard& y) {
    const QString nx = x.name.isEmpty() ? x.address : x.name;
    const QString ny = y.name.isEmpty() ? y.address : y.name;
    if (const int c = naturalCompare(nx, ny))
        return c < 0;
    const quint32 ax = QHostAddress(x.address).toIPv4Address();
    const quint32 ay = QHostAddress(y.address).toIPv4Address();
    return ax != ay ? ax < ay : x.address < y.address;
}

} // namespace

std::optional<ClassBoard> classBoardFromStatus(const QByteArray& reply) {
    // The size test comes first: a datagram longer than 512 bytes is read as 513 and is refused
    // here before any decoding.
    if (reply.size() > kMaxStatusBytes || !reply.startsWith('{') || !isStrictUtf8(reply))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue version = o.value(QStringLiteral("version"));
    const QJsonValue running = o.value(QStringLiteral("running"));
    const QJsonValue busy = o.value(QStringLiteral("busy"));
    if (!name.isString() || !version.isString() || !running.isBool() || !busy.isBool())
        return std::nullopt;
    // The name passes the same test as a name answer, on the bytes the board sent for it.
    const std::optional<QString> checked = boardNameFrom(name.toString().toUtf8());
    // The version must be dotted decimal as isVersion defines it, so "1.2a" or "" rejects the
    // whole answer.
    if (!checked || !ClassScan::isVersion(version.toString()))
        return std::nullopt;
    ClassBoard board;
    board.name = *checked;
    board.version = version.toString();
    board.hasStatus = true;
    board.running = running.toBool();
    board.busy = busy.toBool();
    return board;
}

ClassScan::ClassScan(QObject* parent) : ClassScan(DiscoveryNetwork{}, parent) {}

ClassScan::ClassScan(DiscoveryNetwork network, QObject* parent)
    : QObject(parent), m_network(std::move(network)), m_deadline(new QTimer(this)) {
    qRegisterMetaType<ClassBoard>();
    qRegisterMetaType<QList<ClassBoard>>();
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, &ClassScan::finish);
}

void ClassScan::scan() {
    if (m_running)
        return;
    m_running = true;
    m_boards.clear();
    delete m_socket;
    m_socket = new QUdpSocket(this);
    connect(m_socket, &QUdpSocket::readyRead, this, &ClassScan::readAnswers);
    // Deferred to the event loop, so found is emitted after scan() has returned, as at the end of
    // every other scan.
    const auto giveUp = [this] { QTimer::singleShot(0, this, &ClassScan::finish); };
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
        // The route may send the datagram somewhere other than the broadcast address; the network
        // object decides.
        const DatagramTarget target = m_network.route(broadcast);
        // The status question first: a board with this firmware answers both, and its status
        // answer counts over its name answer whichever comes first.
        for (const QByteArray& payload : {kStatusPayload, kScanPayload})
            if (m_socket->writeDatagram(payload, target.address, target.port) == payload.size())
                ++sent;
    }
    // Each of the two payloads counts as one send, so a single accepted datagram keeps the scan
    // waiting. With no 192.168 address, attempted stays 0 and the socket still listens for the
    // full 2 s.
    if (attempted > 0 && sent == 0) {
        giveUp();
        return;
    }
    m_deadline->start(kAnswerWaitMs);
}

void ClassScan::readAnswers() {
    // m_socket is null once finish() has run, which ends the loop.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        QByteArray payload(kAnswerBuffer, Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 size = m_socket->readDatagram(payload.data(), kAnswerBuffer, &sender, &senderPort);
        if (size < 0)
            break;
        // Only IPv4 senders on the reply port count; other datagrams are read and dropped.
        if (senderPort != m_network.replyPort || sender.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        payload.truncate(static_cast<int>(size));
        const QString address = sender.toString();
        auto known = std::find_if(m_boards.begin(), m_boards.end(),
                                  [&](const ClassBoard& b) { return b.address == address; });
        // A status answer replaces whatever is already listed for that address, name-only or
        // status. A board not yet listed is added only while fewer than kMaxBoardsPerScan are
        // held.
        if (std::optional<ClassBoard> status = classBoardFromStatus(payload)) {
            status->address = address;
            if (known != m_boards.end())
                *known = *status;
            else if (m_boards.size() < kMaxBoardsPerScan)
                m_boards.append(*status);
            continue;
        }
        // A broken status answer is not taken for a name; whatever is neither is no board's answer.
        if (payload.startsWith('{') || known != m_boards.end() || m_boards.size() >= kMaxBoardsPerScan)
            continue;
        // A name answer only ever adds a new board, which keeps hasStatus false and an empty
        // version.
        if (std::optional<QString> name = boardNameFrom(payload)) {
            ClassBoard board;
            board.name = std::move(*name);
            board.address = address;
            m_boards.append(board);
        }
    }
}

void ClassScan::finish() {
    if (!m_running)
        return;
    m_deadline->stop();
    // Datagrams that arrived before the deadline but are not yet read are taken now.
    if (m_socket && m_socket->state() == QAbstractSocket::BoundState)
        readAnswers();
    delete m_socket;
    m_socket = nullptr;
    m_running = false;
    QList<ClassBoard> boards = std::exchange(m_boards, {});
    std::stable_sort(boards.begin(), boards.end(), boardOrder);
    // m_running is already false and m_boards empty, so a receiver may call scan() again from this
    // signal.
    emit found(boards);
}

bool ClassScan::isVersion(const QString& text) {
    // At most 9 digits per number keeps each value below 10^9; "1.2.3" matches, "1..2" and "v1" do
    // not.
    static const QRegularExpression version(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,7}$"));
    return version.match(text).hasMatch();
}

int ClassScan::compareVersions(const QString& a, const QString& b) {
    const bool va = isVersion(a);
    const bool vb = isVersion(b);
    if (!va || !vb)
        return va == vb ? 0 : (va ? 1 : -1);
    const QVector<qulonglong> x = versionNumbers(a);
    const QVector<qulonglong> y = versionNumbers(b);
    // Missing numbers count as 0: "1.2" against "1.2.1" differs at index 2, where 0 < 1, giving
    // -1.
    for (int i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qulonglong p = i < x.size() ? x.at(i) : 0;
        const qulonglong q = i < y.size() ? y.at(i) : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

QString ClassScan::parseFirmwareVersion(const QByteArray& text) {
    // ownFirmwareVersion reads up to 4097 bytes, so a file longer than 4096 fails this test
    // instead of being cut into a match.
    if (text.size() > kMaxVersionFileBytes || !isStrictUtf8(text))
        return QString();
    static const QRegularExpression line(
        QStringLiteral("^VERSION[ \\t]*=[ \\t]*([\"'])([^\"'\\r\\n]*)\\1[ \\t]*(#[^\\r\\n]*)?\\r?$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
    if (!m.hasMatch() || !isVersion(m.captured(2)))
        return QString();
    return m.captured(2);
}

QString ClassScan::ownFirmwareVersion(const QString& firmwareFolder) {
    // An empty argument falls back to the program's firmware folder; when that cannot be found
    // either, the result is empty.
    const QString folder =
        firmwareFolder.isEmpty() ? DataFolders::locate(QStringLiteral("firmware")) : firmwareFolder;
    if (folder.isEmpty())
        return QString();
    QFile file(folder + QStringLiteral("/fwversion.py"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return parseFirmwareVersion(file.read(kMaxVersionFileBytes + 1));
}
