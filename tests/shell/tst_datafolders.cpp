// Where the data beside the program is found: the working directory, then the program's own
// folder, then the installed data folder, whichever has it first.

#include "datafolders.h"
#include "installlayout.h"
#include "pageurls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_datafolders : public QObject {
    Q_OBJECT

private slots:
    void searchPath() {
        const QDir program(QCoreApplication::applicationDirPath());
        const QStringList path = DataFolders::searchPath();
        QCOMPARE(path.size(), 3);
        QCOMPARE(path.at(0), QDir::currentPath());
        QCOMPARE(path.at(1), program.absolutePath());
        QCOMPARE(path.at(2), QDir::cleanPath(program.absoluteFilePath(InstallLayout::dataFromProgram())));
        // The installed data folder sits below the prefix the program's folder is in.
        QVERIFY(QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/xiaoche"))) == path.at(2));
    }

    void locate_data() {
        QTest::addColumn<QStringList>("having"); // of the folders "work", "program", "installed"
        QTest::addColumn<QString>("found");
        QTest::newRow("working directory first") << QStringList{"work", "program", "installed"} << "work";
        QTest::newRow("then the program's folder") << QStringList{"program", "installed"} << "program";
        QTest::newRow("then the installed data") << QStringList{"installed"} << "installed";
        QTest::newRow("working directory and installed") << QStringList{"work", "installed"} << "work";
        // Nowhere: the place looked in first, so whatever fails names it.
        QTest::newRow("nowhere") << QStringList{} << "work";
    }

    void locate() {
        QFETCH(QStringList, having);
        QFETCH(QString, found);
        QTemporaryDir root;
        QStringList folders;
        for (const QString& name :
             {QStringLiteral("work"), QStringLiteral("program"), QStringLiteral("installed")}) {
            const QString folder = root.filePath(name);
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/webrepl")));
            if (having.contains(name)) {
                QFile page(folder + QStringLiteral("/webrepl/webrepl.html"));
                QVERIFY(page.open(QIODevice::WriteOnly));
            }
            folders << folder;
        }
        const QString expected = root.filePath(found) + QStringLiteral("/webrepl/webrepl.html");
        QCOMPARE(DataFolders::locate(QStringLiteral("webrepl/webrepl.html"), folders), expected);
        // A folder is found like a file.
        QCOMPARE(DataFolders::locate(QStringLiteral("webrepl"), folders),
                 root.filePath(QStringLiteral("work/webrepl")));
    }

    // The pages follow the working directory first, from wherever the program was started.
    void pagesFollowTheWorkingDirectory() {
        QTemporaryDir other;
        QVERIFY(QDir().mkpath(other.filePath(QStringLiteral("webrepl"))));
        QFile page(other.filePath(QStringLiteral("webrepl/webrepl.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(other.path()));
        const QUrl url = PageUrls::replPage();
        QVERIFY(QDir::setCurrent(here));
        QCOMPARE(url, QUrl::fromLocalFile(
                          QDir(other.path()).absoluteFilePath(QStringLiteral("webrepl/webrepl.html"))));
    }
};

QTEST_MAIN(tst_datafolders)
#include "tst_datafolders.moc"
