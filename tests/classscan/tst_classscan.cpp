// The class scan against stand-in boards on loopback: the broadcast addresses are routed to one
// socket that hands each question to every stand-in, and each answers from its own address on the
// boards' port as its table says.
#include "classscan.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct StandIn {
    QString address;
    QByteArray statusAnswer; // empty: none
    QByteArray scanAnswer;   // empty: none
    bool otherPort = false;  // answers from a port of its own, not the boards' port
};

// Builds the JSON status answer a board with these fields would send, with the flags written as
// JSON literals. For example, status("五号", "3", false, false) gives {"name": "五号", "version": "3",
// "running": false, "busy": false}.
QByteArray status(const QString& name, const QString& version, bool running, bool busy) {
    return QStringLiteral("{\"name\": \"%1\", \"version\": \"%2\", \"running\": %3, \"busy\": %4}")
        .arg(name, version, running ? "true" : "false", busy ? "true" : "false")
        .toUtf8();
}

// The stand-ins and the socket the broadcasts are routed to.
class Net final {
public:
    explicit Net(const QList<StandIn>& standIns) : m_standIns(standIns) {
        // The boards' port is the first board's free port, taken by the others on their addresses;
        // should another program hold it on one of them, all move on to another.
        quint16 port = 0;
        for (int tries = 0; tries < 20 && m_boards.size() < size_t(standIns.size()); ++tries) {
            m_boards.clear();
            QUdpSocket first;
            if (!first.bind(QHostAddress(QStringLiteral("127.0.0.20")), 0))
                continue;
            port = first.localPort();
            for (const StandIn& s : standIns) {
                auto socket = std::make_unique<QUdpSocket>();
                if (!socket->bind(QHostAddress(s.address), s.otherPort ? 0 : port))
                    break;
                m_boards.push_back(std::move(socket));
            }
        }
        m_port = m_boards.size() == size_t(standIns.size()) ? port : 0;
        // If this bind fails, QVERIFY returns from the constructor early; scan() checks
        // currentTestFailed() straight after building Net.
        QVERIFY(m_hub.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QObject::connect(&m_hub, &QUdpSocket::readyRead, [this] {
            while (m_hub.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                // Only the first 64 bytes of a datagram are read, which is enough for both
                // questions. The buffer is then cut to the length actually read.
                QByteArray payload(64, Qt::Uninitialized);
                payload.truncate(int(m_hub.readDatagram(payload.data(), payload.size(), &from, &fromPort)));
                heard << payload;
                for (size_t i = 0; i < m_boards.size(); ++i) {
                    const StandIn& s = m_standIns.at(int(i));
                    const QByteArray& answer = payload == "statusesp8266" ? s.statusAnswer
                                               : payload == "scanesp8266" ? s.scanAnswer
                                                                          : QByteArray();
                    if (!answer.isEmpty())
                        m_boards[i]->writeDatagram(answer, from, fromPort);
                }
            }
        });
    }

    DiscoveryNetwork network() const {
        DiscoveryNetwork net;
        // Two addresses on one network: each question goes out twice, and each board answers twice.
        net.localAddresses = [] { return QStringList{"10.0.0.5", "192.168.1.20", "192.168.1.30"}; };
        const quint16 hub = m_hub.localPort();
        net.route = [hub](const QHostAddress& a) -> DatagramTarget {
            if (a.toString() == QLatin1String("192.168.1.255"))
                return {QHostAddress::LocalHost, hub};
            return {QHostAddress(QStringLiteral("127.0.0.254")), 9}; // nothing there
        };
        // Tells the scanner which source port counts as a board's; the "another port" row checks
        // this.
        net.replyPort = m_port;
        return net;
    }

    quint16 port() const { return m_port; }
    // Every payload the hub received, in arrival order.
    QList<QByteArray> heard;

private:
    QList<StandIn> m_standIns;
    std::vector<std::unique_ptr<QUdpSocket>> m_boards;
    QUdpSocket m_hub;
    quint16 m_port = 0;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry these lists.
Q_DECLARE_METATYPE(QList<StandIn>)
Q_DECLARE_METATYPE(QList<ClassBoard>)

class tst_classscan : public QObject {
    Q_OBJECT

private slots:
    void scan_data() {
        QTest::addColumn<QList<StandIn>>("standIns");
        QTest::addColumn<QList<ClassBoard>>("expected");
        const QString a = "127.0.0.21", b = "127.0.0.22", c = "127.0.0.23";

        // Names sort by their numbers, not as text. "2号车" comes before "10号车", although a text
        // comparison would put "10号车" first.
        QTest::newRow("three boards in every state, ordered by name")
            << QList<StandIn>{{a, status("10号车", "2026.12.17", false, false), "10号车"},
                              {b, status("2号车", "2026.1.5", true, false), "2号车"},
                              {c, status("3号车", "2026.12.17", true, true), "3号车"}}
            << QList<ClassBoard>{{"2号车", b, "2026.1.5", true, true, false},
                                 {"3号车", c, "2026.12.17", true, true, true},
                                 {"10号车", a, "2026.12.17", true, false, false}};
        // Without a status answer, a board keeps its scan name, gets an empty version and reports
        // hasStatus, running and busy as false.
        QTest::newRow("an older firmware answers only the scan")
            << QList<StandIn>{{a, {}, "老车"}, {b, status("新车", "1.2", false, true), "新车"}}
            << QList<ClassBoard>{{"新车", b, "1.2", true, false, true}, {"老车", a, "", false, false, false}};
        QTest::newRow("the status answer counts over the name answer")
            << QList<StandIn>{{a, status("五号", "3", false, false), "旧名字"}}
            << QList<ClassBoard>{{"五号", a, "3", true, false, false}};

        // Each malformed status answer leaves the board with only its name answer.
        const QByteArray longName = QString(200, QChar(0x8f66)).toUtf8();
        // The first entry is pushed past 512 bytes by the 500 x's. Every row pairs its status
        // answer with the scan answer 本名.
        const QList<QPair<const char*, QByteArray>> malformed{
            {"longer than 512 bytes",
             QByteArray(
                 "{\"name\": \"车\", \"version\": \"1\", \"running\": false, \"busy\": false, \"x\": \"") +
                 QByteArray(500, 'x') + "\"}"},
            {"not JSON", "{\"name\": \"车\", \"version\": \"1\", \"running\": false, \"busy\": false"},
            {"an array", "[{\"name\": \"车\", \"version\": \"1\", \"running\": false, \"busy\": false}]"},
            {"a flag that is a text",
             "{\"name\": \"车\", \"version\": \"1\", \"running\": \"no\", \"busy\": false}"},
            {"no busy", "{\"name\": \"车\", \"version\": \"1\", \"running\": false}"},
            {"a version that is not numbers",
             "{\"name\": \"车\", \"version\": \"1.x\", \"running\": false, \"busy\": false}"},
            {"an empty version",
             "{\"name\": \"车\", \"version\": \"\", \"running\": false, \"busy\": false}"},
            {"a name with a control character",
             "{\"name\": \"车\\u0007\", \"version\": \"1\", \"running\": false, \"busy\": false}"},
            {"a name longer than a board name",
             "{\"name\": \"" + longName.left(99) +
                 "\", \"version\": \"1\", \"running\": false, \"busy\": false}"},
            {"a name that is a number",
             "{\"name\": 7, \"version\": \"1\", \"running\": false, \"busy\": false}"},
            {"invalid UTF-8",
             "{\"name\": \"\xc3\x28\", \"version\": \"1\", \"running\": false, \"busy\": false}"},
        };
        for (const auto& m : malformed)
            QTest::newRow(m.first) << QList<StandIn>{{a, m.second, "本名"}}
                                   << QList<ClassBoard>{{"本名", a, "", false, false, false}};
        // Neither answer yields a board, so the list is empty.
        QTest::newRow("a broken status answer is no name either")
            << QList<StandIn>{{a, "{\"name\": 1}", {}}, {b, {}, "{\"x\"}"}} << QList<ClassBoard>{};
        QTest::newRow("an answer from another port is no board's")
            << QList<StandIn>{{a, status("一号", "1", false, false), "一号", true}, {b, {}, "二号"}}
            << QList<ClassBoard>{{"二号", b, "", false, false, false}};
        // Neither name answer is accepted as a board name, so the list is empty.
        QTest::newRow("a name answer that is no board name")
            << QList<StandIn>{{a, {}, QByteArray(40, 'n')}, {b, {}, "\x01"}} << QList<ClassBoard>{};
    }

    void scan() {
        QFETCH(QList<StandIn>, standIns);
        QFETCH(QList<ClassBoard>, expected);
        Net net(standIns);
        // Net's constructor may already have failed a check.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(net.port());
        ClassScan scanner(net.network());
        QSignalSpy found(&scanner, &ClassScan::found);
        QElapsedTimer clock;
        clock.start();
        scanner.scan();
        QVERIFY(scanner.isRunning());
        // The scan is still running from the call above.
        scanner.scan(); // a second call while one runs does nothing
        QVERIFY(found.wait(5000));
        // The scan reports only after about two seconds of listening, so found must not come
        // sooner than 1900 ms.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(found.size(), 1);
        QVERIFY(!scanner.isRunning());
        // Each question to the qualifying networks' broadcast address, once per local address.
        QCOMPARE(net.heard,
                 (QList<QByteArray>{"statusesp8266", "scanesp8266", "statusesp8266", "scanesp8266"}));
        // The first argument of the first emission.
        const auto boards = found.first().first().value<QList<ClassBoard>>();
        QCOMPARE(boards.size(), expected.size());
        for (int i = 0; i < boards.size(); ++i) {
            const ClassBoard &got = boards.at(i), &want = expected.at(i);
            QCOMPARE(got.name, want.name);
            QCOMPARE(got.address, want.address);
            QCOMPARE(got.version, want.version);
            QCOMPARE(got.hasStatus, want.hasStatus);
            QCOMPARE(got.running, want.running);
            QCOMPARE(got.busy, want.busy);
        }
        // Emitted once: nothing more comes after the end.
        QTest::qWait(100);
        QCOMPARE(found.size(), 1);
    }

    // The order column is the sign of compareVersions(a, b). For example, "2026.9.1" against
    // "2026.10.1" is -1 because 9 < 10 as numbers. Any text that is not a version ranks below
    // every valid one, and two such texts are equal. "1234567890" has ten digits, so it counts as
    // unknown and is older than "1".
    void compareVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("same") << "2026.12.17"
                              << "2026.12.17" << 0;
        QTest::newRow("numbers, not texts") << "2026.9.1"
                                            << "2026.10.1" << -1;
        QTest::newRow("newer day") << "2026.12.18"
                                   << "2026.12.17" << 1;
        QTest::newRow("missing numbers count as 0") << "1.2"
                                                    << "1.2.0" << 0;
        QTest::newRow("a further number is newer") << "1.2"
                                                   << "1.2.1" << -1;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << 0;
        QTest::newRow("unknown is older than any") << ""
                                                   << "0" << -1;
        QTest::newRow("garbage is older than any") << "1.x"
                                                   << "0.0.1" << -1;
        QTest::newRow("two unknowns are equal") << "abc"
                                                << "" << 0;
        QTest::newRow("nine digits at most") << "1234567890"
                                             << "1" << -1;
        QTest::newRow("no empty part") << "1..2"
                                       << "1" << -1;
        QTest::newRow("no sign") << "-1"
                                 << "0" << -1;
    }

    // Only the sign is compared. Checking both argument orders requires the result to flip sign
    // when a and b swap.
    void compareVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        QCOMPARE(sign(ClassScan::compareVersions(a, b)), order);
        QCOMPARE(sign(ClassScan::compareVersions(b, a)), -order);
    }

    // Anything other than a line starting with VERSION, set to a quoted dotted number and
    // optionally followed by a comment, yields "". The 5000 '#' row yields "" although its first
    // line is valid.
    void parseFirmwareVersion_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("the firmware's own form")
            << QByteArray("# comment\nVERSION = \"2026.12.17\"\n") << "2026.12.17";
        QTest::newRow("single quotes, a comment, CR LF") << QByteArray("VERSION='1.2' # x\r\n") << "1.2";
        QTest::newRow("not a version") << QByteArray("VERSION = \"latest\"\n") << "";
        QTest::newRow("mismatched quotes") << QByteArray("VERSION = \"1.2'\n") << "";
        QTest::newRow("not at the start of a line") << QByteArray("X_VERSION = \"1.2\"\n") << "";
        QTest::newRow("an expression") << QByteArray("VERSION = \"1.2\" + x\n") << "";
        QTest::newRow("none") << QByteArray("") << "";
        QTest::newRow("too large a file") << QByteArray("VERSION = \"1.2\"\n") + QByteArray(5000, '#') << "";
        QTest::newRow("invalid UTF-8") << QByteArray("VERSION = \"1.2\"\n#\xff\n") << "";
    }

    void parseFirmwareVersion() {
        QFETCH(QByteArray, text);
        QFETCH(QString, version);
        QCOMPARE(ClassScan::parseFirmwareVersion(text), version);
    }

    // The program's own firmware folder holds the version the tree's firmware states.
    void ownFirmwareVersion() {
        QFile source(QStringLiteral(REPO_ROOT "/firmware/fwversion.py"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString version = ClassScan::parseFirmwareVersion(source.readAll());
        QVERIFY(ClassScan::isVersion(version));
        QCOMPARE(ClassScan::ownFirmwareVersion(), version);
        QTemporaryDir empty;
        QCOMPARE(ClassScan::ownFirmwareVersion(empty.path()), QString());
    }
};

// A QCoreApplication is enough, since no widgets are created.
QTEST_GUILESS_MAIN(tst_classscan)
#include "tst_classscan.moc"
