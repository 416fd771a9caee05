// Project files on disks that fail: a full disk, a failing device, a folder where no new file can be
// made. The tiny disks are tmpfs mounts in the test's own mount namespace.

#include "textfiles.h"
#include "tinydisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A program of the given size in bytes, Chinese comments and all.
QString program(int bytes) {
    QString text;
    int line = 0;
    while (text.toUtf8().size() < bytes)
        text += QStringLiteral("# 第 %1 行：小车向前走\nforward(%1)\n").arg(++line);
    while (text.toUtf8().size() > bytes)
        text.chop(1);
    return text;
}

} // namespace

class tst_textfiles : public QObject {
    Q_OBJECT

private slots:
    // Whatever fails, the file keeps its old content and the reason comes back in Chinese.
    void failedWriteKeepsTheFile_data() {
        QTest::addColumn<QString>("options"); // of the tmpfs the file is on
        QTest::addColumn<int>("oldSize");     // of the file's content
        QTest::addColumn<int>("size");        // of the text saved
        QTest::addColumn<QString>("reason");  // in the error; empty: the write succeeds
        QTest::addColumn<bool>("fillFolder"); // no new file can be made beside it

        // The old program takes more than half of the disk: its new copy does not fit beside it.
        QTest::newRow("full disk") << "size=64k" << 36634 << 36700 << "磁盘空间不足" << false;
        QTest::newRow("no room for a copy, written in place") << "size=1m" << 3000 << 20000 << "" << true;
        QTest::newRow("no room for a copy, in place, disk full")
            << "size=64k" << 3000 << 200000 << "磁盘空间不足" << true;
    }

    void failedWriteKeepsTheFile() {
        QFETCH(QString, options);
        QFETCH(int, oldSize);
        QFETCH(int, size);
        QFETCH(QString, reason);
        QFETCH(bool, fillFolder);
        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkdir(disk));
        TinyDisk::Mount mount(disk, options + (fillFolder ? QStringLiteral(",nr_inodes=8") : QString()));
        if (!mount.error.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + mount.error));
        const QString file = disk + QStringLiteral("/小车.py");
        const QByteArray old = program(oldSize).toUtf8();
        QVERIFY(writeFile(file, old));
        if (fillFolder) {
            // Every free entry of the disk taken: not even an empty copy can be made beside the file.
            int taken = 0;
            while (taken < 100 && writeFile(disk + QStringLiteral("/other%1").arg(taken), QByteArray()))
                ++taken;
            QVERIFY(taken < 100);
        }
        const QString text = program(size);

        const TextFiles::Result r = TextFiles::writeProject(file, text);

        if (reason.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(readFile(file), text.toUtf8());
        } else {
            QVERIFY(!r.ok);
            QCOMPARE(readFile(file), old);
            QVERIFY2(r.error.startsWith(QStringLiteral("无法写入文件：") + file), qPrintable(r.error));
            QVERIFY2(r.error.contains(reason), qPrintable(r.error));
        }
        // No copy is left behind.
        const QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.filter(QStringLiteral("小车")), QStringList{QStringLiteral("小车.py")});
        QCOMPARE(left.size(), fillFolder ? left.filter(QStringLiteral("other")).size() + 1 : 1);
    }

    // A device is written where it is, never replaced by a plain file; its failure is reported. The
    // device is a node of the test's own (the one /dev/full is) on its own tmpfs, so a write that
    // replaced it would not touch the machine's.
    void failingDevice() {
        QTemporaryDir dir;
        TinyDisk::Mount mount(dir.path(), QStringLiteral("size=64k"));
        if (!mount.error.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + mount.error));
        const QString device = dir.filePath(QStringLiteral("full"));
        QVERIFY(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0);
        const TextFiles::Result r = TextFiles::writeProject(device, program(5000));
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QStringLiteral("磁盘空间不足")), qPrintable(r.error));
        const QFileInfo info(device);
        QVERIFY(info.exists() && !info.isFile());
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("full")});
    }

    // Every file saved can be opened again: a text over the limit is not saved, and the sizes told
    // can be checked against the limit.
    void sizeLimit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error"); // empty: saved
        QTest::newRow("at the limit") << 1024 * 1024 << "";
        QTest::newRow("a byte over") << 1024 * 1024 + 1
                                     << "代码太大（1048577 字节），超过了 1 MB（1048576 字节）的上限，"
                                        "没有保存。文件没有改动：";
    }

    void sizeLimit() {
        QFETCH(int, size);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("big.py"));
        QVERIFY(writeFile(file, "old"));
        const TextFiles::Result w = TextFiles::writeProject(file, QString(size, QLatin1Char('#')));
        if (!error.isEmpty()) {
            QVERIFY(!w.ok);
            QCOMPARE(w.error, error + file);
            QCOMPARE(readFile(file), QByteArray("old"));
            return;
        }
        QVERIFY2(w.ok, qPrintable(w.error));
        const TextFiles::Result r = TextFiles::readProject(file);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.text.size(), size);
    }
};

int main(int argc, char* argv[]) {
    // Before any thread: the mounts stay in this process.
    TinyDisk::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    tst_textfiles tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_textfiles.moc"
