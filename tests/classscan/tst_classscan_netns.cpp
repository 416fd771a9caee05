// The class scan with nothing replaced: thirty virtual boards, each in a network namespace of its
// own on the bridge of this test's own namespace, with three generations of firmware; the scan
// finds every one by the program's own discovery, with the state its firmware reports.
#include "boardcrowd.h"
#include "classscan.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int kBoards = 30;

BoardCrowd::Firmware firmwareOf(int i) {
    return i % 3 == 0   ? BoardCrowd::Firmware::Current
           : i % 3 == 1 ? BoardCrowd::Firmware::Older
                        : BoardCrowd::Firmware::BeforeStatus;
}

} // namespace

class tst_classscan_netns : public QObject {
    Q_OBJECT

public:
    explicit tst_classscan_netns(QString whyNot) : m_whyNot(std::move(whyNot)) {}

private slots:
    void initTestCase() {
        if (!m_whyNot.isEmpty())
            QSKIP(qPrintable("no network of its own (" + m_whyNot + "); the class scan was not run"));
    }

    void thirtyBoards() {
        QList<BoardCrowd::Spec> specs;
        for (int i = 0; i < kBoards; ++i)
            specs.append({QStringLiteral("%1号车").arg(kBoards - i), firmwareOf(i)});
        BoardCrowd crowd;
        QVERIFY2(crowd.start(specs), qPrintable(crowd.error()));
        const qint64 kib = crowd.memoryKiB();
        qInfo("%d boards: %lld MiB resident together, %lld MiB each", kBoards, kib / 1024,
              kib / 1024 / kBoards);

        // A pupil's computer holds the link to the first board (WebREPL takes its client's
        // terminal at the handshake, before the password).
        QTcpSocket pupil;
        pupil.connectToHost(crowd.boards().first().address, 8266);
        QVERIFY(pupil.waitForConnected(10000));
        pupil.write("GET / HTTP/1.1\r\nHost: board\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        QTRY_VERIFY2_WITH_TIMEOUT((answer += pupil.readAll()).startsWith("HTTP/1.1 101 "), answer.constData(),
                                  10000);

        ClassScan scan;
        QSignalSpy found(&scan, &ClassScan::found);
        scan.scan();
        QVERIFY(found.wait(10000));
        const auto boards = found.first().first().value<QList<ClassBoard>>();
        QCOMPARE(boards.size(), kBoards);
        // In the order of their names: 1号车 is the last board started.
        for (int k = 0; k < kBoards; ++k) {
            const int i = kBoards - 1 - k;
            const BoardCrowd::Board& want = crowd.boards().at(i);
            const ClassBoard& got = boards.at(k);
            QCOMPARE(got.name, QStringLiteral("%1号车").arg(k + 1));
            QCOMPARE(got.address, want.address);
            QCOMPARE(got.version, want.version);
            QCOMPARE(got.hasStatus, want.firmware != BoardCrowd::Firmware::BeforeStatus);
            QCOMPARE(got.busy, i == 0);
            QVERIFY(!got.running);
        }
        QCOMPARE(ClassScan::compareVersions(BoardCrowd::olderVersion(), ClassScan::ownFirmwareVersion()), -1);
        for (int i = 0; i < kBoards; ++i) {
            const QByteArray log = crowd.log(i);
            QVERIFY2(log.contains("discovery scan 192.168.77.1:"), log.constData());
            QVERIFY2(log.contains("discovery status 192.168.77.1:"), log.constData());
        }
    }

private:
    const QString m_whyNot;
};

int main(int argc, char* argv[]) {
    // Before anything starts a thread: every thread after this is in the test's own network.
    const QString whyNot = BoardCrowd::enterOwnNetwork();
    QCoreApplication app(argc, argv);
    tst_classscan_netns test(whyNot);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_classscan_netns.moc"
