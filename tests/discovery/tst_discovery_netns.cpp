// The scan with nothing replaced: the host and the virtual board each in a network namespace of
// their own, joined by a veth pair on 192.168.77.0/24. The host's addresses come from the system,
// the discovery datagram goes to the subnet's broadcast address on port 10086, and the board's
// reply and the connect datagram travel the virtual wire. Nothing leaves the two namespaces.
#include "boardprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

#ifndef PROBE_PATH
#error "PROBE_PATH must name the discovery probe"
#endif

namespace {

const QString kHostAddress = QStringLiteral("192.168.77.1");
const QString kBoardAddress = QStringLiteral("192.168.77.2");
const QString kBoardName = QStringLiteral("虚拟小车七号");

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

} // namespace

class tst_discovery_netns : public QObject {
    Q_OBJECT

    const QString m_hostNs = QStringLiteral("mpgdisc-h%1").arg(QCoreApplication::applicationPid());
    const QString m_boardNs = QStringLiteral("mpgdisc-b%1").arg(QCoreApplication::applicationPid());
    bool m_made = false;

private slots:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("network namespaces need root; the end-to-end scan was not run");
        const Result made = ip({"netns", "add", m_hostNs});
        if (!made.ok)
            QSKIP(qPrintable("cannot create a network namespace (" + made.output +
                             "); the end-to-end scan was not run"));
        m_made = true;
        const QString hostEnd = QStringLiteral("vdh%1").arg(QCoreApplication::applicationPid());
        const QString boardEnd = QStringLiteral("vdb%1").arg(QCoreApplication::applicationPid());
        const QList<QStringList> steps{
            {"netns", "add", m_boardNs},
            {"link", "add", hostEnd, "type", "veth", "peer", "name", boardEnd},
            {"link", "set", hostEnd, "netns", m_hostNs},
            {"link", "set", boardEnd, "netns", m_boardNs},
            {"-n", m_hostNs, "addr", "add", kHostAddress + "/24", "dev", hostEnd},
            {"-n", m_boardNs, "addr", "add", kBoardAddress + "/24", "dev", boardEnd},
            {"-n", m_hostNs, "link", "set", "lo", "up"},
            {"-n", m_boardNs, "link", "set", "lo", "up"},
            {"-n", m_hostNs, "link", "set", hostEnd, "up"},
            {"-n", m_boardNs, "link", "set", boardEnd, "up"},
        };
        for (const QStringList& step : steps) {
            const Result r = ip(step);
            if (!r.ok)
                QSKIP(
                    qPrintable("cannot set up the virtual network: ip " + step.join(' ') + ": " + r.output));
        }
    }

    void cleanupTestCase() {
        if (!m_made)
            return;
        // Deleting a namespace takes the veth end inside it, and so its peer, along.
        ip({"netns", "del", m_boardNs});
        ip({"netns", "del", m_hostNs});
    }

    void scanFindsTheBoardByBroadcast() {
        // The board is part of the tree and its packages are installed before the tests run, so
        // its absence is a fault of the tree, not a limit of the machine.
        const QString entry = boardEntry();
        QVERIFY2(!entry.isEmpty() && QFile::exists(entry),
                 qPrintable("the virtual board is not in the tree (" + entry + ")"));

        QProcess board;
        board.setProcessChannelMode(QProcess::SeparateChannels);
        board.start(QStringLiteral("ip"), {"netns", "exec", m_boardNs, "node", entry, "--host", "0.0.0.0",
                                           "--port", "0", "--udp-port", "10086", "--name", kBoardName});
        QVERIFY2(board.waitForStarted(10000), qPrintable(board.errorString()));
        QByteArray boardLog;
        const auto boardSaid = [&](const QString& pattern) {
            boardLog += board.readAllStandardOutput();
            return QRegularExpression(pattern, QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(boardLog))
                .hasMatch();
        };
        QTRY_VERIFY_WITH_TIMEOUT(boardSaid(QStringLiteral("^READY ws=\\S+ udp=\\S+:10086$")) ||
                                     board.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(boardSaid(QStringLiteral("^READY")), board.readAllStandardError().constData());

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("ip"), {"netns", "exec", m_hostNs, QStringLiteral(PROBE_PATH)});
        QVERIFY(probe.waitForStarted(10000));
        QVERIFY(probe.waitForFinished(60000));
        const QByteArray printed = probe.readAllStandardOutput();
        QCOMPARE(probe.exitCode(), 0);
        const QJsonObject seen = QJsonDocument::fromJson(printed).object();
        QVERIFY2(!seen.isEmpty(), printed.constData());

        QVERIFY2(seen.value("locals").toArray().contains(kHostAddress), printed.constData());
        QCOMPARE(seen.value("eqnum").toBool(), true);
        QCOMPARE(seen.value("ipaddr").toArray(), QJsonArray{kBoardAddress});
        QCOMPARE(seen.value("eqname").toArray(), QJsonArray{kBoardName});
        QCOMPARE(seen.value("list").toArray(), QJsonArray{kBoardName});
        QCOMPARE(seen.value("field").toString(), kBoardAddress);
        QCOMPARE(seen.value("label").toString(), QStringLiteral("设备地址："));
        QCOMPARE(seen.value("emitted").toArray(), (QJsonArray{QJsonArray{1, kBoardAddress}}));
        QCOMPARE(seen.value("notices").toArray(), QJsonArray());

        // The board saw the scan and the connect datagram, both from the host's end of the wire.
        QTRY_VERIFY2(
            boardSaid("^discovery scan " + QRegularExpression::escape(kHostAddress) + ":\\d+$") &&
                boardSaid("^discovery connect " + QRegularExpression::escape(kHostAddress) + ":\\d+$"),
            boardLog.constData());
        board.terminate();
        board.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(tst_discovery_netns)
#include "tst_discovery_netns.moc"
