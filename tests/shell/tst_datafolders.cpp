// Where the data beside the program is found: in a folder named by XIAOCHE_DATA_DIR, then the
// program's own folder, then the installed data folder, whichever has it first; never in the
// working directory, which need not be the user's own choice (a launcher, a downloaded folder).

#include "datafolders.h"
#include "installlayout.h"
#include "micropythongui.h"
#include "pageurls.h"
#include "startup.h"
#include "virtualcar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace {

const char* const kOverride = "XIAOCHE_DATA_DIR";

// The data the program reads beside itself, one file of each folder.
const QStringList kDataFiles = {
    "blockly_index/blockly2python.html",
    "editor/editor.html",
    "webrepl/webrepl.html",
    "virtualcar/virtualcar.html",
    "image/connect_u.png",
    "firmware/boot.py",
    "doc/VelmorPthon.html",
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) &&
           f.write(bytes) == bytes.size();
}

// Sets or clears the variable for one scope and puts back what was there.
class OverrideScope {
public:
    explicit OverrideScope(const QString& folder)
        : m_had(qEnvironmentVariableIsSet(kOverride)), m_old(qgetenv(kOverride)) {
        if (folder.isNull())
            qunsetenv(kOverride);
        else
            qputenv(kOverride, folder.toLocal8Bit());
    }
    ~OverrideScope() {
        if (m_had)
            qputenv(kOverride, m_old);
        else
            qunsetenv(kOverride);
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Starts in a folder for one scope and goes back.
class WorkingDirectoryScope {
public:
    explicit WorkingDirectoryScope(const QString& folder) : m_old(QDir::currentPath()) {
        m_ok = QDir::setCurrent(folder);
    }
    ~WorkingDirectoryScope() { QDir::setCurrent(m_old); }
    bool ok() const { return m_ok; }

private:
    QString m_old;
    bool m_ok = false;
};

bool isBelow(const QString& path, const QString& folder) {
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

} // namespace

class tst_datafolders : public QObject {
    Q_OBJECT

    QString m_runDir;

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        m_runDir = QDir::currentPath(); // the run folder, where the tests are started
        QVERIFY(QFile::exists(m_runDir + QStringLiteral("/webrepl/webrepl.html")));
    }

    void searchPath_data() {
        QTest::addColumn<QString>("chosen"); // the variable's value; null: not set
        QTest::addColumn<bool>("first");     // whether it is looked in first
        QTest::newRow("not set") << QString() << false;
        QTest::newRow("empty") << QString("") << false;
        QTest::newRow("a folder") << QString("/srv/课程 数据") << true;
        QTest::newRow("not clean") << QString("/srv/a/../b/") << true;
    }
    void searchPath() {
        QFETCH(QString, chosen);
        QFETCH(bool, first);
        OverrideScope scope(chosen);
        const QDir program(QCoreApplication::applicationDirPath());
        QStringList expected{program.absolutePath(),
                             QDir::cleanPath(program.absoluteFilePath(InstallLayout::dataFromProgram()))};
        if (first)
            expected.prepend(QDir::cleanPath(chosen));
        QCOMPARE(DataFolders::searchPath(), expected);
        // The installed data folder sits below the prefix the program's folder is in.
        QCOMPARE(expected.last(),
                 QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/xiaoche"))));
        // Whatever the working directory, it is not among them.
        QTemporaryDir other;
        WorkingDirectoryScope there(other.path());
        QVERIFY(there.ok());
        QCOMPARE(DataFolders::searchPath(), expected);
    }

    void locate_data() {
        QTest::addColumn<QStringList>("having"); // of the folders "chosen", "program", "installed"
        QTest::addColumn<QString>("found");
        QTest::newRow("the chosen folder first") << QStringList{"chosen", "program", "installed"} << "chosen";
        QTest::newRow("then the program's folder") << QStringList{"program", "installed"} << "program";
        QTest::newRow("then the installed data") << QStringList{"installed"} << "installed";
        QTest::newRow("chosen and installed") << QStringList{"chosen", "installed"} << "chosen";
        // Nowhere: the place looked in first, so whatever fails names it.
        QTest::newRow("nowhere") << QStringList{} << "chosen";
    }
    void locate() {
        QFETCH(QStringList, having);
        QFETCH(QString, found);
        QTemporaryDir root;
        QStringList folders;
        for (const QString& name :
             {QStringLiteral("chosen"), QStringLiteral("program"), QStringLiteral("installed")}) {
            const QString folder = root.filePath(name);
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/webrepl")));
            if (having.contains(name))
                QVERIFY(writeFile(folder + QStringLiteral("/webrepl/webrepl.html"), ""));
            folders << folder;
        }
        const QString expected = root.filePath(found) + QStringLiteral("/webrepl/webrepl.html");
        QCOMPARE(DataFolders::locate(QStringLiteral("webrepl/webrepl.html"), folders), expected);
        // A folder is found like a file.
        QCOMPARE(DataFolders::locate(QStringLiteral("webrepl"), folders),
                 root.filePath(QStringLiteral("chosen/webrepl")));
        // No folders at all: nothing, not a path that the working directory would complete.
        QCOMPARE(DataFolders::locate(QStringLiteral("webrepl/webrepl.html"), QStringList{}), QString());
    }

    // The window started from a folder that holds look-alikes of every data folder: its pages, the
    // car page, the firmware, the tutorial and the images come from the data folder, or from
    // nowhere, never from there.
    void nothingFromTheWorkingDirectory_data() {
        QTest::addColumn<bool>("chosen"); // XIAOCHE_DATA_DIR names the run folder, or is not set
        QTest::newRow("data folder named") << true;
        QTest::newRow("nothing named") << false;
    }
    void nothingFromTheWorkingDirectory() {
        QFETCH(bool, chosen);
        QTemporaryDir planted;
        QVERIFY(planted.isValid());
        for (const QString& file : kDataFiles)
            QVERIFY(writeFile(planted.filePath(file),
                              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>冒充的页面</title>"
                              "</head><body>import os  # 冒充的固件</body></html>"));
        const QString home = QDir(planted.path()).canonicalPath();
        OverrideScope scope(chosen ? m_runDir : QString());
        WorkingDirectoryScope there(home);
        QVERIFY(there.ok());

        for (const QString& file : kDataFiles) {
            const QString found = DataFolders::locate(file);
            QVERIFY2(!isBelow(found, home), qPrintable(file + QStringLiteral(": ") + found));
            if (chosen)
                QCOMPARE(found, m_runDir + QLatin1Char('/') + file);
        }
        QVERIFY(!isBelow(VirtualCar::pageUrl(8267).toLocalFile(), home));

        micropythongui w;
        QSignalSpy upper(w.browser, &QWebEngineView::loadFinished);
        QSignalSpy lower(w.browser2, &QWebEngineView::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!upper.isEmpty() && !lower.isEmpty(), 30000);
        for (QWebEngineView* view : {w.browser, w.browser2}) {
            QVERIFY2(!isBelow(view->url().toLocalFile(), home), qPrintable(view->url().toString()));
            QVERIFY(view->title() != QStringLiteral("冒充的页面"));
        }
        if (chosen) {
            QTRY_VERIFY_WITH_TIMEOUT(w.loadf && w.bloadf, 30000);
            QCOMPARE(w.browser->url(), QUrl::fromLocalFile(m_runDir + "/blockly_index/blockly2python.html"));
            QCOMPARE(w.browser2->url(), QUrl::fromLocalFile(m_runDir + "/webrepl/webrepl.html"));
        } else {
            // The test program's own folder has no pages: none load.
            QCOMPARE(upper.first().first().toBool(), false);
            QCOMPARE(lower.first().first().toBool(), false);
            QVERIFY(!w.loadf);
        }
    }
};

QTEST_MAIN(tst_datafolders)
#include "tst_datafolders.moc"
