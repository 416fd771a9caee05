// Connecting by host name while the name's lookup hangs: the probe runs the connection dialog in a
// network and mount namespace of its own, where /etc/resolv.conf names a resolver on the
// namespace's loopback that takes every query and answers none (the system resolver would wait
// 20 s), and /etc/hosts knows one name. The machine's own files and network are left alone: the
// namespace sees copies mounted over them.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#ifndef PROBE_PATH
#error "PROBE_PATH must name the lookup probe"
#endif

namespace {

const QString kTimedOut = QStringLiteral("查找设备地址超时：请检查网络，或直接输入设备的 IP 地址。");
constexpr int kLimitMs = 5000;
// How late the message may come after the limit, and the longest pause of the event loop while
// the lookup waits: both far below the resolver's 20 s.
constexpr int kSlackMs = 1500;
constexpr int kLongestGapMs = 1000;

// Mounts the copies over the system's files, brings up the namespace's loopback and runs the
// probe; its arguments: resolv.conf, nsswitch.conf, hosts, probe, scenario.
const QString kSandbox = QStringLiteral("mount --bind \"$1\" /etc/resolv.conf && "
                                        "mount --bind \"$2\" /etc/nsswitch.conf && "
                                        "mount --bind \"$3\" /etc/hosts && "
                                        "ip link set lo up && exec \"$4\" \"$5\"");

struct Run {
    bool ok = false;
    QByteArray out;
    QString err;
};

Run sandboxed(const QStringList& command, int waitMs) {
    QProcess process;
    process.start(QStringLiteral("unshare"), QStringList{"--mount", "--net", "--"} + command);
    const bool done = process.waitForStarted(10000) && process.waitForFinished(waitMs);
    if (!done)
        process.kill();
    return {done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput(), QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class tst_connect_lookup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("a mount and network namespace needs root; the hanging lookup was not tried");
        QVERIFY(m_dir.isValid());
        for (const char* path : {"/etc/resolv.conf", "/etc/nsswitch.conf", "/etc/hosts"})
            if (!QFile::exists(QString::fromLatin1(path)))
                QSKIP(qPrintable(QStringLiteral("%1 is missing; nothing to mount a copy over").arg(path)));
        const Run tried = sandboxed({"true"}, 20000);
        if (!tried.ok)
            QSKIP(qPrintable("cannot make a mount and network namespace: " + tried.err));
    }

    void connectByName_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("the lookup hangs") << "slow";
        QTest::newRow("Connect again with another name") << "again";
        QTest::newRow("the dialog closed meanwhile") << "closed";
        QTest::newRow("a name the hosts file knows") << "known";
    }

    void connectByName() {
        QFETCH(QString, scenario);
        const QString resolv = file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:20 attempts:1\n");
        const QString nss = file("nsswitch.conf", "hosts: files dns\n");
        const QString hosts = file("hosts", "127.0.0.1 localhost\n127.0.0.1 xiaoche-car.lan\n");
        const Run run = sandboxed(
            {"sh", "-c", kSandbox, "sh", resolv, nss, hosts, QStringLiteral(PROBE_PATH), scenario}, 90000);
        QVERIFY2(run.ok, qPrintable(run.err));
        const QJsonObject seen = QJsonDocument::fromJson(run.out).object();
        QVERIFY2(!seen.isEmpty(), run.out.constData());
        const QByteArray shown = run.out + run.err.toUtf8();
        const QJsonArray events = seen.value("events").toArray();
        auto at = [&](int i) { return events.at(i).toArray().at(0).toInt(); };
        auto what = [&](int i) { return events.at(i).toArray().at(1).toString(); };
        auto text = [&](int i) { return events.at(i).toArray().at(2).toString(); };

        // The click returns at once, and the event loop runs on while the name is looked up.
        QVERIFY2(seen.value("clickTook").toInt() < kLongestGapMs, shown.constData());
        QVERIFY2(seen.value("longestGap").toInt() < kLongestGapMs, shown.constData());
        QVERIFY2(seen.value("ticks").toInt() > 100, shown.constData());
        QCOMPARE(seen.value("labelBefore").toString(), QStringLiteral("设备地址:"));
        QVERIFY(!seen.value("busyCursorAfter").toBool());

        if (scenario == QLatin1String("known")) {
            QCOMPARE(events.size(), 1);
            QCOMPARE(what(0), QStringLiteral("emit 1"));
            QCOMPARE(text(0), QStringLiteral("xiaoche-car.lan"));
            QCOMPARE(seen.value("connects").toArray(), QJsonArray{QStringLiteral("connect")});
            QVERIFY(!seen.value("visible").toBool());
            return;
        }

        // The dialog shows that it is looking, and the silent resolver was asked.
        QCOMPARE(seen.value("labelDuring").toString(), QStringLiteral("查找地址......"));
        QVERIFY(seen.value("busyCursor").toBool());
        QVERIFY2(seen.value("queries").toInt() > 0, shown.constData());
        QCOMPARE(seen.value("connects").toArray(), QJsonArray());
        if (scenario == QLatin1String("slow")) {
            QCOMPARE(events.size(), 1);
            QCOMPARE(what(0), QStringLiteral("notice"));
            QCOMPARE(text(0), kTimedOut);
            QVERIFY2(at(0) >= kLimitMs - 50 && at(0) < kLimitMs + kSlackMs, shown.constData());
            QVERIFY(seen.value("visible").toBool());
            QCOMPARE(seen.value("labelAfter").toString(), QStringLiteral("设备地址:"));
        } else if (scenario == QLatin1String("again")) {
            // The first lookup is dropped: one message, the time limit counted from the second.
            QCOMPARE(events.size(), 2);
            QCOMPARE(what(0), QStringLiteral("connect again"));
            QCOMPARE(what(1), QStringLiteral("notice"));
            QCOMPARE(text(1), kTimedOut);
            const int late = at(1) - at(0);
            QVERIFY2(late >= kLimitMs - 50 && late < kLimitMs + kSlackMs, shown.constData());
            QVERIFY(seen.value("visible").toBool());
        } else {
            // Closing drops the lookup: nothing arrives for a dialog that is gone.
            QCOMPARE(events.size(), 1);
            QCOMPARE(what(0), QStringLiteral("close"));
            QVERIFY(!seen.value("visible").toBool());
            QCOMPARE(seen.value("labelAfter").toString(), QStringLiteral("设备地址:"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_connect_lookup)
#include "tst_connect_lookup.moc"
