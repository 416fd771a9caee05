// The scan with nothing replaced: the host and each board in a network namespace of its own, the
// boards' wires joined by a bridge on the host's side, all on 192.168.77.0/24. The host's
// addresses come from the system, the discovery datagram goes to the subnet's broadcast address on
// port 10086, and the boards' replies and the connect datagram travel the virtual wires. Nothing
// leaves the namespaces.
#include "boardprocess.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

#include <unistd.h>

#ifndef PROBE_PATH
#error "PROBE_PATH must name the discovery probe"
#endif

namespace {

const QString kHostAddress = QStringLiteral("192.168.77.1");
// A second address of the host on the same network: every board then hears two discovery
// datagrams and answers both.
const QString kSecondHostAddress = QStringLiteral("192.168.77.11");
const QString kNet = QStringLiteral("192.168.77.");
constexpr int kBoardSlots = 3;
const int kWait = 60000;

// A crowd of answering addresses in a namespace of its own, on two networks the host joins only
// while the crowd is asked: more than one scan lists.
const QString kCrowdHostAddresses[] = {QStringLiteral("192.168.80.1"), QStringLiteral("192.168.81.1")};
constexpr int kCrowdSize = 303; // 192.168.80.2-254 and 192.168.81.2-51
constexpr int kMostBoards = 254;

QStringList crowdAddresses() {
    QStringList out;
    for (int i = 0; i < kCrowdSize; ++i)
        out << (i < 253 ? QStringLiteral("192.168.80.%1").arg(2 + i)
                        : QStringLiteral("192.168.81.%1").arg(i - 251));
    return out;
}

// The name each address of the crowd answers with: "车80-2" for 192.168.80.2.
QString crowdName(const QString& address) {
    return QStringLiteral("车") +
           address.section(QLatin1Char('.'), 2).replace(QLatin1Char('.'), QLatin1Char('-'));
}

struct Result {
    bool ok = false;
    QString output;
};

Result ip(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    const bool finished = process.waitForStarted(5000) && process.waitForFinished(20000);
    return {finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromLocal8Bit(process.readAll()).trimmed() + process.errorString()};
}

// The virtual board's program, as its package names it.
QString boardEntry() {
    const QString dir = BoardProcess::repoRoot() + QStringLiteral("/virtualboard/");
    QFile manifest(dir + QStringLiteral("package.json"));
    if (!manifest.open(QIODevice::ReadOnly))
        return QString();
    const QJsonObject pkg = QJsonDocument::fromJson(manifest.readAll()).object();
    QString entry = pkg.value(QStringLiteral("main")).toString();
    const QJsonValue bin = pkg.value(QStringLiteral("bin"));
    if (entry.isEmpty())
        entry = bin.isString() ? bin.toString() : bin.toObject().begin().value().toString();
    return entry.isEmpty() ? QString() : dir + entry;
}

// Something on the network that hears the discovery datagram on 10086 but answers from another
// socket, so its datagram comes from another port.
const QString kOtherPortResponder =
    QStringLiteral("const dgram = require('dgram');"
                   "const s = dgram.createSocket('udp4');"
                   "s.on('message', (m, r) => {"
                   "  if (m.toString() !== 'scanesp8266') return;"
                   "  const o = dgram.createSocket('udp4');"
                   "  o.bind(0, () => o.send(Buffer.from('别的端口'), r.port, r.address, () => {"
                   "    process.stdout.write('SENT from ' + o.address().port + '\\n');"
                   "    o.close();"
                   "  }));"
                   "});"
                   "s.bind(10086, '0.0.0.0', () => process.stdout.write('READY\\n'));");

// Every address of the crowd (given as a JSON list) answers the first discovery datagram heard,
// each from its own socket on port 10086, a few at a time so that no reply is lost on the way.
const QString kCrowdResponder =
    QStringLiteral("const dgram = require('dgram');"
                   "const addrs = JSON.parse(process.argv[1]);"
                   "const senders = [];"
                   "let bound = 0;"
                   "for (const a of addrs) {"
                   "  const s = dgram.createSocket({ type: 'udp4', reuseAddr: true });"
                   "  s.bind({ address: a, port: 10086 }, () => { if (++bound === addrs.length) listen(); });"
                   "  senders.push([a, s]);"
                   "}"
                   "function listen() {"
                   "  const l = dgram.createSocket({ type: 'udp4', reuseAddr: true });"
                   "  let answered = false;"
                   "  l.on('message', (m, r) => {"
                   "    if (m.toString() !== 'scanesp8266' || answered) return;"
                   "    answered = true;"
                   "    let i = 0, sent = 0;"
                   "    const next = () => {"
                   "      for (const [a, s] of senders.slice(i, i + 10)) {"
                   "        const name = Buffer.from('车' + a.split('.').slice(2).join('-'));"
                   "        s.send(name, r.port, r.address, () => {"
                   "          if (++sent === senders.length) process.stdout.write('SENT ' + sent + '\\n');"
                   "        });"
                   "      }"
                   "      i += 10;"
                   "      if (i < senders.length) setTimeout(next, 5);"
                   "    };"
                   "    next();"
                   "  });"
                   "  l.bind(10086, '0.0.0.0', () => process.stdout.write('READY\\n'));"
                   "}");

// A process in a namespace whose output lines the test looks at.
class NsProcess final {
public:
    NsProcess(const QString& ns, const QStringList& command) {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns} + command);
    }
    ~NsProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    Q_DISABLE_COPY_MOVE(NsProcess)

    int count(const QString& pattern) {
        m_out += m_process.readAllStandardOutput();
        auto it = QRegularExpression(pattern, QRegularExpression::MultilineOption)
                      .globalMatch(QString::fromUtf8(m_out));
        int n = 0;
        for (; it.hasNext(); it.next())
            ++n;
        return n;
    }
    bool said(const QString& pattern) { return count(pattern) > 0; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString log() const { return QString::fromUtf8(m_out); }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QByteArray m_out;
};

struct Board {
    int slot = 0; // the board's namespace; its address is 192.168.77.(2 + slot)
    QString name;
};

QString boardAddress(int slot) {
    return kNet + QString::number(2 + slot);
}

} // namespace

Q_DECLARE_METATYPE(QList<Board>)

class tst_discovery_netns : public QObject {
    Q_OBJECT

    const qint64 m_pid = QCoreApplication::applicationPid();
    const QString m_hostNs = QStringLiteral("mpgdisc-h%1").arg(m_pid);
    const QString m_bridge = QStringLiteral("mpgbr%1").arg(m_pid);
    QStringList m_made;

    QString boardNs(int slot) const { return QStringLiteral("mpgdisc-b%1-%2").arg(m_pid).arg(slot); }
    // The namespace of the responder that answers from another port.
    QString otherNs() const { return boardNs(kBoardSlots); }
    QString crowdNs() const { return boardNs(kBoardSlots + 1); }

    // A namespace with one end of a wire at the given address; the other end joins the bridge.
    QList<QStringList> wired(const QString& ns, int slot, const QString& address) const {
        const QString hostEnd = QStringLiteral("dh%1x%2").arg(m_pid).arg(slot);
        const QString farEnd = QStringLiteral("db%1x%2").arg(m_pid).arg(slot);
        return {
            {"netns", "add", ns},
            {"link", "add", hostEnd, "type", "veth", "peer", "name", farEnd},
            {"link", "set", hostEnd, "netns", m_hostNs},
            {"link", "set", farEnd, "netns", ns},
            {"-n", m_hostNs, "link", "set", hostEnd, "master", m_bridge},
            {"-n", m_hostNs, "link", "set", hostEnd, "up"},
            {"-n", ns, "addr", "add", address + "/24", "dev", farEnd},
            {"-n", ns, "link", "set", "lo", "up"},
            {"-n", ns, "link", "set", farEnd, "up"},
        };
    }

    // Runs the probe in the host's namespace: what it printed, one JSON object.
    void runProbe(QByteArray& printed) {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("ip"), {"netns", "exec", m_hostNs, QStringLiteral(PROBE_PATH)});
        QVERIFY(probe.waitForStarted(10000));
        QVERIFY(probe.waitForFinished(kWait));
        printed = probe.readAllStandardOutput();
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(!QJsonDocument::fromJson(printed).object().isEmpty(), printed.constData());
    }

private slots:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("network namespaces need root; the end-to-end scan was not run");
        const Result made = ip({"netns", "add", m_hostNs});
        if (!made.ok)
            QSKIP(qPrintable("cannot create a network namespace (" + made.output +
                             "); the end-to-end scan was not run"));
        m_made << m_hostNs;
        QList<QStringList> steps{
            {"-n", m_hostNs, "link", "add", m_bridge, "type", "bridge"},
            {"-n", m_hostNs, "addr", "add", kHostAddress + "/24", "dev", m_bridge},
            {"-n", m_hostNs, "link", "set", "lo", "up"},
            {"-n", m_hostNs, "link", "set", m_bridge, "up"},
        };
        for (int slot = 0; slot < kBoardSlots; ++slot)
            steps += wired(boardNs(slot), slot, boardAddress(slot));
        steps += wired(otherNs(), kBoardSlots, boardAddress(kBoardSlots));
        steps += wired(crowdNs(), kBoardSlots + 1, crowdAddresses().first());
        for (const QStringList& step : steps) {
            const Result r = ip(step);
            if (r.ok && step.at(1) == QLatin1String("add") && step.at(0) == QLatin1String("netns"))
                m_made << step.at(2);
            if (!r.ok)
                QSKIP(
                    qPrintable("cannot set up the virtual network: ip " + step.join(' ') + ": " + r.output));
        }
        QTemporaryFile batch;
        QVERIFY(batch.open());
        for (const QString& address : crowdAddresses().mid(1))
            batch.write(QStringLiteral("addr add %1/24 dev db%2x%3\n")
                            .arg(address)
                            .arg(m_pid)
                            .arg(kBoardSlots + 1)
                            .toUtf8());
        batch.close();
        const Result crowd = ip({"-n", crowdNs(), "-batch", batch.fileName()});
        if (!crowd.ok)
            QSKIP(qPrintable("cannot give the crowd its addresses: " + crowd.output));
    }

    void cleanupTestCase() {
        // Deleting a namespace takes the wire ends inside it, and so their peers, along.
        for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
            ip({"netns", "del", *it});
    }

    void scan_data() {
        QTest::addColumn<QList<Board>>("boards");
        QTest::addColumn<bool>("otherPort");    // the responder that answers from another port runs
        QTest::addColumn<bool>("twoAddresses"); // the host has a second address on the network
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("ipaddr");
        QTest::addColumn<QStringList>("eqname");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("chosen"); // the address Connect sends to, empty when refused

        const QString seven = QStringLiteral("虚拟小车七号");
        QTest::newRow("one board") << QList<Board>{{0, seven}} << false << false
                                   << QStringList{seven + " (192.168.77.2)"} << QStringList{"192.168.77.2"}
                                   << QStringList{seven} << "192.168.77.2"
                                   << "192.168.77.2";
        QTest::newRow("no board") << QList<Board>() << false << false << QStringList{"没有设备"}
                                  << QStringList() << QStringList() << "没有搜索到设备"
                                  << "";
        // Each board hears the scan twice and answers twice; the stray answer is not a board's.
        // Two boards share a name; the list is by name, numbers by value, then by address.
        QTest::newRow("three boards, each answering twice, and a reply from another port")
            << QList<Board>{{0, "10号车"}, {1, "2号车"}, {2, "2号车"}} << true << true
            << QStringList{"2号车 (192.168.77.3)", "2号车 (192.168.77.4)", "10号车 (192.168.77.2)"}
            << QStringList{"192.168.77.3", "192.168.77.4", "192.168.77.2"}
            << QStringList{"2号车", "2号车", "10号车"} << "192.168.77.3"
            << "192.168.77.3";
    }

    void scan() {
        QFETCH(QList<Board>, boards);
        QFETCH(bool, otherPort);
        QFETCH(bool, twoAddresses);
        QFETCH(QStringList, list);
        QFETCH(QStringList, ipaddr);
        QFETCH(QStringList, eqname);
        QFETCH(QString, field);
        QFETCH(QString, chosen);

        // The boards are part of the tree and their packages are installed before the tests run,
        // so their absence is a fault of the tree, not a limit of the machine.
        const QString entry = boardEntry();
        QVERIFY2(!entry.isEmpty() && QFile::exists(entry),
                 qPrintable("the virtual board is not in the tree (" + entry + ")"));

        if (twoAddresses) {
            const Result added =
                ip({"-n", m_hostNs, "addr", "add", kSecondHostAddress + "/24", "dev", m_bridge});
            QVERIFY2(added.ok, qPrintable(added.output));
        }
        const auto dropSecond = qScopeGuard([&] {
            if (twoAddresses)
                ip({"-n", m_hostNs, "addr", "del", kSecondHostAddress + "/24", "dev", m_bridge});
        });

        std::vector<std::unique_ptr<NsProcess>> started;
        for (const Board& b : boards)
            started.push_back(std::make_unique<NsProcess>(
                boardNs(b.slot), QStringList{"node", entry, "--host", "0.0.0.0", "--port", "0", "--udp-port",
                                             "10086", "--name", b.name}));
        std::unique_ptr<NsProcess> stray;
        if (otherPort)
            stray = std::make_unique<NsProcess>(otherNs(), QStringList{"node", "-e", kOtherPortResponder});
        for (auto& board : started) {
            QTRY_VERIFY_WITH_TIMEOUT(
                board->said(QStringLiteral("^READY ws=\\S+ udp=\\S+:10086$")) || !board->running(), kWait);
            QVERIFY2(board->said(QStringLiteral("^READY")), qPrintable(board->errors()));
        }
        if (stray) {
            QTRY_VERIFY_WITH_TIMEOUT(stray->said(QStringLiteral("^READY$")) || !stray->running(), kWait);
            QVERIFY2(stray->said(QStringLiteral("^READY$")), qPrintable(stray->errors()));
        }

        QByteArray printed;
        runProbe(printed);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject seen = QJsonDocument::fromJson(printed).object();

        const QJsonArray locals = seen.value("locals").toArray();
        QVERIFY2(locals.contains(kHostAddress), printed.constData());
        QCOMPARE(locals.contains(kSecondHostAddress), twoAddresses);
        QCOMPARE(seen.value("eqnum").toBool(), !boards.isEmpty());
        QCOMPARE(seen.value("ipaddr").toArray(), QJsonArray::fromStringList(ipaddr));
        QCOMPARE(seen.value("eqname").toArray(), QJsonArray::fromStringList(eqname));
        QCOMPARE(seen.value("list").toArray(), QJsonArray::fromStringList(list));
        QCOMPARE(seen.value("field").toString(), field);
        QCOMPARE(seen.value("searching").toString(), QStringLiteral("搜索中......"));
        QCOMPARE(seen.value("label").toString(), QStringLiteral("设备地址："));
        // While the scan ran the field counted the boards, up to all of them.
        const QJsonArray progress = seen.value("progress").toArray();
        QVERIFY2(!progress.isEmpty(), printed.constData());
        QCOMPARE(progress.first().toString(), QStringLiteral("已有 0 台设备应答"));
        QCOMPARE(progress.last().toString(), QStringLiteral("已有 %1 台设备应答").arg(boards.size()));
        if (chosen.isEmpty()) {
            QCOMPARE(seen.value("emitted").toArray(), QJsonArray());
            QCOMPARE(seen.value("notices").toArray(), QJsonArray{QStringLiteral("地址错误！")});
        } else {
            QCOMPARE(seen.value("emitted").toArray(), (QJsonArray{QJsonArray{1, chosen}}));
            QCOMPARE(seen.value("notices").toArray(), QJsonArray());
        }

        // Every board heard each discovery datagram from the host's end of the wire, and the chosen
        // one, only it, the connect datagram.
        const QString scanLine = "^discovery scan " + QRegularExpression::escape(kHostAddress) + ":\\d+$";
        const QString connectLine =
            "^discovery connect " + QRegularExpression::escape(kHostAddress) + ":\\d+$";
        for (int i = 0; i < boards.size(); ++i) {
            NsProcess& board = *started.at(static_cast<size_t>(i));
            const bool isChosen = boardAddress(boards.at(i).slot) == chosen;
            QTRY_VERIFY2(board.count(scanLine) == (twoAddresses ? 2 : 1) &&
                             board.said(connectLine) == isChosen,
                         qPrintable(board.log()));
        }
        if (stray)
            QTRY_COMPARE(stray->count(QStringLiteral("^SENT from (?!10086$)\\d+$")), twoAddresses ? 2 : 1);
    }

    // More answer than one scan lists: the first 254 are listed, each with its own name, and the
    // rest are not read.
    void crowd() {
        for (const QString& address : kCrowdHostAddresses) {
            const Result added = ip({"-n", m_hostNs, "addr", "add", address + "/24", "dev", m_bridge});
            QVERIFY2(added.ok, qPrintable(added.output));
        }
        const auto drop = qScopeGuard([&] {
            for (const QString& address : kCrowdHostAddresses)
                ip({"-n", m_hostNs, "addr", "del", address + "/24", "dev", m_bridge});
        });
        const QStringList everyone = crowdAddresses();
        NsProcess crowd(
            crowdNs(),
            {"node", "-e", kCrowdResponder,
             QString::fromUtf8(
                 QJsonDocument(QJsonArray::fromStringList(everyone)).toJson(QJsonDocument::Compact))});
        QTRY_VERIFY_WITH_TIMEOUT(crowd.said(QStringLiteral("^READY$")) || !crowd.running(), kWait);
        QVERIFY2(crowd.said(QStringLiteral("^READY$")), qPrintable(crowd.errors()));

        QByteArray printed;
        runProbe(printed);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject seen = QJsonDocument::fromJson(printed).object();
        QTRY_VERIFY2(crowd.said(QStringLiteral("^SENT %1$").arg(kCrowdSize)), qPrintable(crowd.log()));

        QVERIFY(seen.value("eqnum").toBool());
        const QJsonArray ipaddr = seen.value("ipaddr").toArray();
        const QJsonArray eqname = seen.value("eqname").toArray();
        QCOMPARE(ipaddr.size(), kMostBoards);
        QCOMPARE(eqname.size(), kMostBoards);
        QCOMPARE(seen.value("list").toArray().size(), kMostBoards);
        QSet<QString> distinct;
        for (int i = 0; i < kMostBoards; ++i) {
            const QString address = ipaddr.at(i).toString();
            QVERIFY2(everyone.contains(address), qPrintable(address));
            QCOMPARE(eqname.at(i).toString(), crowdName(address));
            distinct.insert(address);
        }
        QCOMPARE(distinct.size(), kMostBoards);
        QCOMPARE(seen.value("progress").toArray().last().toString(),
                 QStringLiteral("已有 %1 台设备应答").arg(kMostBoards));
    }
};

QTEST_GUILESS_MAIN(tst_discovery_netns)
#include "tst_discovery_netns.moc"
