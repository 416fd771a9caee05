// The class window upgrades a whole class: thirty virtual boards of an older firmware, each in a
// network namespace of its own on the bridge of this test's own namespace and paced as an ESP8266.
// Nothing is replaced: the window finds them by the program's own discovery, and its class page
// links to each at its own address. Every firmware file must arrive byte for byte on every board,
// and every board keep its own name.

#include "boardcrowd.h"
#include "buildsettings.h"
#include "classwindow.h"
#include "datafolders.h"
#include "mainstate.h"
#include "scriptedprompts.h"
#include "startup.h"
#include "workbench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

constexpr int kBoards = 30;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_classwindow_netns : public QObject {
    Q_OBJECT

public:
    explicit tst_classwindow_netns(QString whyNot) : m_whyNot(std::move(whyNot)) {}

private slots:
    void initTestCase() {
        if (!m_whyNot.isEmpty())
            QSKIP(qPrintable("no network of its own (" + m_whyNot + "); the class upgrade was not run"));
        quietenBridgeWarnings();
    }

    void upgradesThirtyBoards() {
        QList<BoardCrowd::Spec> specs;
        for (int i = 0; i < kBoards; ++i)
            specs.append({QStringLiteral("%1号车").arg(i + 1), BoardCrowd::Firmware::Older});
        BoardCrowd crowd;
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(crowd.start(specs), qPrintable(crowd.error()));
        qInfo("%d boards up in %.0f s", kBoards, clock.elapsed() / 1000.0);

        ScriptedPrompts prompts;
        int questions = 0;
        prompts.handler = [&questions](const ScriptedPrompts::Asked& a) {
            questions += a.kind == ScriptedPrompts::Kind::Confirm;
            return ScriptedPrompts::Reply{a.kind == ScriptedPrompts::Kind::Confirm, {}, {}};
        };
        MainState state;
        Workbench wb;
        wb.state = &state;
        wb.prompts = &prompts;
        ClassWindow window(wb);
        window.open();
        QTableWidget* table = window.table();
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), kBoards, 60000);
        for (int row = 0; row < kBoards; ++row)
            QVERIFY2(table->item(row, ClassWindow::Version)->text().contains(QStringLiteral("需要升级")),
                     qPrintable(table->item(row, ClassWindow::Version)->text()));

        QSignalSpy finished(&window, &ClassWindow::actionFinished);
        clock.restart();
        window.findChild<QPushButton*>(QStringLiteral("selectall"))->click();
        window.findChild<QPushButton*>(QStringLiteral("upgrade"))->click();
        QCOMPARE(questions, 1);
        QVERIFY(finished.wait(330000) || finished.count() > 0);
        qInfo("%d boards upgraded in %.0f s", kBoards, clock.elapsed() / 1000.0);
        QCOMPARE(prompts.asked.size(), 1);

        const QString current = DataFolders::locate(QStringLiteral("firmware"));
        for (int i = 0; i < kBoards; ++i) {
            const BoardCrowd::Board& board = crowd.boards().at(i);
            int row = 0;
            while (row < kBoards && table->item(row, ClassWindow::Address)->text() != board.address)
                ++row;
            QVERIFY2(row < kBoards, qPrintable(board.address));
            QCOMPARE(table->item(row, ClassWindow::Result)->text(), QStringLiteral("成功"));
            for (const QString& name : BuildSettings::upgradeFiles())
                QVERIFY2(readFile(board.folder + QLatin1Char('/') + name) ==
                             readFile(current + QLatin1Char('/') + name),
                         qPrintable(QStringLiteral("%1 on %2").arg(name, board.address)));
            const QJsonObject own =
                QJsonDocument::fromJson(readFile(board.folder + "/boardcfg.json")).object();
            QCOMPARE(own.value(QStringLiteral("name")).toString(), board.name);
        }
        // Restarted with the new firmware, each board answers the search under its own name with the
        // program's version.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int row = 0; row < table->rowCount(); ++row)
                    if (table->item(row, ClassWindow::Version)->text() != window.programVersion())
                        return false;
                return table->rowCount() == kBoards;
            }(),
            120000);
        for (int i = 0; i < kBoards; ++i) {
            const BoardCrowd::Board& board = crowd.boards().at(i);
            for (int row = 0; row < kBoards; ++row)
                if (table->item(row, ClassWindow::Address)->text() == board.address)
                    QCOMPARE(table->item(row, ClassWindow::Name)->text(), board.name);
        }
    }

private:
    const QString m_whyNot;
};

int main(int argc, char* argv[]) {
    // Before anything starts a thread: every thread after this is in the test's own network.
    const QString whyNot = BoardCrowd::enterOwnNetwork();
    QApplication app(argc, argv);
    tst_classwindow_netns test(whyNot);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_classwindow_netns.moc"
