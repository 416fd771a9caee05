/*
 * Qt Test suite that builds the micropythongui main window and checks its starting layout, toolbar
 * actions, icons, and the message boxes it raises on close or through mess. Each test slot makes
 * its own window. initTestCase runs first and sets up icon resources, translations and style, so
 * later comparisons of translated button labels and icon images depend on it. Modal boxes are
 * answered by answerNextBox, which polls for them while the window's own call is blocked in the
 * box's nested loop, and records what it saw into locals that the test compares once that call
 * returns. Tests touching the web pages wait on load signals or on script results from the upper
 * page channel.
 */
#include "eventwait.h"
#include "meconnect.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Answers the next message box that opens, from inside its own nested event loop.
void answerNextBox(std::function<void(QMessageBox*)> answer) {
    // The timer has no parent and is started before the caller opens the box. Its 10 ms ticks keep
    // firing inside the box's nested event loop, and it deletes itself only after finding a box,
    // so a box that never opens leaves it polling.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        // The active modal widget may be missing or may not be a QMessageBox. qobject_cast then
        // gives null and the poll simply tries again on the next tick, as it does for a box not
        // yet shown.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopping before the answer runs matters for nested use. If an answer registers a second
        // poll and then clicks, this timer must not catch the still-open first box again.
        poll->stop();
        poll->deleteLater();
        // Answer from a fresh event, not from inside this timer's slot: the answer may spin loops.
        QTimer::singleShot(0, box, [box, answer] { answer(box); });
    });
    poll->start();
}

// The icon is rendered at 36x36 and converted to ARGB32 so QCOMPARE sees the same size and pixel
// format as resourceImage.
QImage iconImage(const QIcon& icon, QIcon::Mode mode, QIcon::State state = QIcon::Off) {
    return icon.pixmap(QSize(36, 36), mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Through a pixmap, as the icons hold them.
QImage resourceImage(const QString& name) {
    // Reads from the :/icon/ resource prefix, giving the same format as iconImage so the two
    // images compare pixel for pixel.
    return QPixmap(QStringLiteral(":/icon/") + name).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// QtTest runs the private slots in declaration order, and each *_data slot feeds the slot of the
// same name one row at a time.
class tst_shell : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test. If the QVERIFY on translations fails, the whole run stops, since
    // every later check of translated text would be meaningless.
    void initTestCase() {
        registerIconResources();
        QVERIFY(installChineseTranslations(*qApp));
        setUpApplicationStyle(*qApp);
        quietenBridgeWarnings();
    }

    void windowAtStart() {
        micropythongui w;
        w.showNormal();
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        // The program's name and the current file, here none.
        QCOMPARE(w.windowTitle(), QStringLiteral("小车编程助手 - 未命名"));
        // The size it opens at follows the screen (tst_windowfit); the smallest it can be made:
        QCOMPARE(w.minimumSize(), QSize(800, 540));
        // showNormal must leave the window neither maximised nor full screen; only its minimum
        // size is fixed here.
        QVERIFY(!w.isMaximized() && !w.isFullScreen());
        QCOMPARE(w.styleSheet(), QStringLiteral("background-color: rgb(187, 229, 255);"));
        QCOMPARE(w.centralwidget->minimumSize(), QSize(800, 400));
        QCOMPARE(w.centralwidget->font().family(), QStringLiteral("幼圆"));
        QCOMPARE(w.centralwidget->font().pointSize(), 12);
        // The two views in a split pane the user can drag (tst_panes), editor above.
        QCOMPARE(w.verticalLayout_3->indexOf(w.splitter), 0);
        QCOMPARE(w.splitter->orientation(), Qt::Vertical);
        QCOMPARE(w.splitter->indexOf(w.upperpane), 0);
        QCOMPARE(w.splitter->indexOf(w.lowerpane), 1);
        QCOMPARE(w.verticalLayout_3->spacing(), 8);
        QCOMPARE(w.verticalLayout_3->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(w.verticalLayout->spacing(), 6);
        QCOMPARE(w.verticalLayout->indexOf(w.browser), 0);
        QCOMPARE(w.replelayout->indexOf(w.browser2), 0);
        // Either no menu bar was created or it carries no actions; both count as having no menu.
        QVERIFY(w.menuBar() == nullptr || w.menuBar()->actions().isEmpty());

        QCOMPARE(w.toolBar->iconSize(), QSize(29, 29));
        QVERIFY(!w.toolBar->isMovable());
        QCOMPARE(w.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(w.toolBar->windowTitle(), QStringLiteral("toolBar"));
        QCOMPARE(w.toolBarArea(w.toolBar), Qt::TopToolBarArea);
        // The toolbar palette is checked per colour group: Active for the button colour, Disabled
        // for the text colour, and Inactive for a fully transparent highlight.
        QCOMPARE(w.toolBar->palette().color(QPalette::Active, QPalette::Button), QColor(57, 161, 255));
        QCOMPARE(w.toolBar->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(255, 255, 255));
        QCOMPARE(w.toolBar->palette().color(QPalette::Inactive, QPalette::Highlight),
                 QColor(255, 255, 255, 0));

        // The state fields at start.
        QVERIFY(!w.wificonnetct && !w.codemode && !w.coderun && !w.updatemode);
        // Both are std::optional and hold nothing until a folder or earlier code has been set.
        QVERIFY(!w.workpath.has_value() && !w.oldcode.has_value());
        QVERIFY(w.url.isEmpty() && w.fnamepath.isEmpty() && w.blocklypath.isEmpty() && w.codepath.isEmpty());

        // Status bar: the two labels, 10 to 100.
        const auto labels = w.Ui_MainWindow::statusBar->findChildren<QLabel*>();
        QVERIFY(labels.contains(w.wifilabel) && labels.contains(w.filepathlabel));
        QCOMPARE(w.wifilabel->text(), QStringLiteral("设备连接断开"));
        QCOMPARE(w.filepathlabel->text(), QString());
        // The status bar is reached through Ui_MainWindow:: because the bare name would mean
        // QMainWindow::statusBar().
        QCOMPARE(w.Ui_MainWindow::statusBar->minimumHeight(), 22);
        QCOMPARE(w.Ui_MainWindow::statusBar->styleSheet(),
                 QStringLiteral("background-color: rgb(255, 255, 255);"));
        // At the designed size (this screen may be smaller) the bar is wide enough for the ratio.
        w.resize(1280, 900);
        // Layout after a resize is applied through posted events, so QTRY_VERIFY polls until the
        // path label is more than eight times the connection label's width.
        QTRY_VERIFY(w.filepathlabel->width() > 8 * w.wifilabel->width());
    }

    // The row tag is the action's 1-based position on the toolbar. actions() turns it into an
    // index, so rows must stay in toolbar order.
    void actions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iconText");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("whatsThis");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hasIcon");
        QTest::newRow("1") << "actionopen"
                           << "打开"
                           << "打开"
                           << "打开"
                           << "打开文件" << true << true;
        QTest::newRow("2") << "actionsave"
                           << "保存"
                           << "保存"
                           << "保存"
                           << "" << true << true;
        QTest::newRow("3") << "actionnew"
                           << "新建"
                           << "新建"
                           << "新建"
                           << "新建文件" << true << true;
        QTest::newRow("4") << "actionblack"
                           << "图块"
                           << "图块"
                           << "图块"
                           << "" << true << true;
        QTest::newRow("5") << "actioncode"
                           << "Python"
                           << "Python"
                           << "Python"
                           << "" << true << true;
        QTest::newRow("6") << "actionconnet"
                           << "连接"
                           << "连接"
                           << "连接"
                           << "" << true << true;
        // Download and Run start disabled, as does the board settings row below, until a board is
        // connected.
        QTest::newRow("7") << "actiondownload"
                           << "下载"
                           << "下载"
                           << "下载"
                           << "" << false << true;
        QTest::newRow("8") << "actionruncode"
                           << "运行"
                           << "运行"
                           << "运行"
                           << "" << false << true;
        QTest::newRow("9") << "actionboardcfg"
                           << "小车设置"
                           << "小车设置"
                           << "查看和修改小车的名字和无线网络"
                           << "" << false << true;
        QTest::newRow("10") << "actionabout"
                            << "关于"
                            << "关于"
                            << "关于"
                            << "" << true << true;
        QTest::newRow("11") << "actionupdate"
                            << "升级"
                            << "升级"
                            << "升级"
                            << "" << true << true;
        QTest::newRow("12") << "actiontoural"
                            << "教程"
                            << "教程"
                            << "教程"
                            << "" << true << true;
        // The language action is the only row without an icon, and its tool tip differs from its
        // text.
        QTest::newRow("13") << "actionzh"
                            << "中文"
                            << "中文"
                            << "zh"
                            << "" << true << false;
        QTest::newRow("14") << "actionclass"
                            << "全班小车"
                            << "全班小车"
                            << "全班小车"
                            << "" << true << true;
    }

    void actions() {
        QFETCH(QString, name);
        micropythongui w;
        const QList<QAction*> onBar = w.toolBar->actions();
        // The form's thirteen, the class window's, then the virtual car's, out of view until a board
        // on this computer is connected.
        QCOMPARE(onBar.size(), 15);
        QCOMPARE(onBar.last(), w.actioncar);
        QVERIFY(!w.actioncar->isVisible());
        // The tag is parsed back into a position: tag "9" gives index 8, which must be
        // actionboardcfg.
        const int position = QString::fromLatin1(QTest::currentDataTag()).toInt() - 1;
        QAction* a = onBar.at(position);
        QCOMPARE(a->objectName(), name);
        QTEST(a->text(), "text");
        QTEST(a->iconText(), "iconText");
        QTEST(a->toolTip(), "toolTip");
        QTEST(a->whatsThis(), "whatsThis");
        QTEST(a->isEnabled(), "enabled");
        QTEST(!a->icon().isNull(), "hasIcon");
        QVERIFY(!a->isCheckable());
        QVERIFY(a->shortcut().isEmpty());
        QCOMPARE(a->font().family(), QStringLiteral("幼圆"));
        QCOMPARE(a->font().pointSize(), 12);
        auto* button = qobject_cast<QToolButton*>(w.toolBar->widgetForAction(a));
        QVERIFY(button);
        // The toolbar's button shows the action's iconText, not its text; the two match for every
        // row above.
        QCOMPARE(button->text(), a->iconText());
    }

    void chineseActionDoesNothing() {
        micropythongui w;
        // Takes a MainState copy of the window's state before the trigger, so each field can be
        // compared afterwards.
        const MainState before = w;
        w.actionzh->trigger();
        QCOMPARE(w.wificonnetct, before.wificonnetct);
        QCOMPARE(w.codemode, before.codemode);
        QCOMPARE(w.fnamepath, before.fnamepath);
    }

    void icons() {
        micropythongui w;
        const QString names[] = {"logo4xhdpi.png", "logo15xicon.png", "file_u.png",      "save_u.png",
                                 "new_u.png",      "picture_u.png",   "code_u.png",      "interrupt_u.png",
                                 "down.png",       "download_u.png",  "run_d.png",       "run_u.png",
                                 "more_u.png",     "Y_u.png",         "tutorials_u.png", "settings_u.png",
                                 "settings_d.png"};
        // Every listed resource must load, have an alpha channel and a transparent top-left pixel.
        // Sizes are 121x121 for logo4xhdpi, 46x46 for logo15xicon, and 36x36 for all others.
        for (const QString& name : names) {
            QImage raw(QStringLiteral(":/icon/") + name);
            QVERIFY2(!raw.isNull(), qPrintable(name));
            QVERIFY2(raw.hasAlphaChannel(), qPrintable(name));
            QCOMPARE(raw.pixelColor(0, 0).alpha(), 0); // transparent ground
            const QSize expected = name == "logo4xhdpi.png"    ? QSize(121, 121)
                                   : name == "logo15xicon.png" ? QSize(46, 46)
                                                               : QSize(36, 36);
            QCOMPARE(raw.size(), expected);
        }
        // The window icon drawn at 121 pixels must equal the 121x121 logo read through a pixmap,
        // the same path the icons use.
        QCOMPARE(w.windowIcon().pixmap(121).toImage().convertToFormat(QImage::Format_ARGB32),
                 resourceImage("logo4xhdpi.png"));

        // Disabled Download, Run and the board settings show grey, enabled (also hovered) white.
        struct Case {
            QAction* action;
            const char* grey;
            const char* white;
        };
        // Each of these icons holds a grey image for Disabled and the same white image for both
        // Normal and Active (hover).
        for (const Case& c : {Case{w.actiondownload, "down.png", "download_u.png"},
                              Case{w.actionruncode, "run_d.png", "run_u.png"},
                              Case{w.actionboardcfg, "settings_d.png", "settings_u.png"}}) {
            const QIcon icon = c.action->icon();
            QCOMPARE(iconImage(icon, QIcon::Disabled), resourceImage(c.grey));
            QCOMPARE(iconImage(icon, QIcon::Normal), resourceImage(c.white));
            QCOMPARE(iconImage(icon, QIcon::Active), resourceImage(c.white));
        }
        // Before any connection the connect action shows the interrupt image.
        QCOMPARE(iconImage(w.actionconnet->icon(), QIcon::Normal), resourceImage("interrupt_u.png"));
        // These are checked on disk, relative to the working directory, not in the resources.
        QVERIFY(QFile::exists(QStringLiteral("image/connect_u.png")));
        QVERIFY(QFile::exists(QStringLiteral("image/interrupt_u.png")));
    }

    // Four ways to answer the quit box; only Yes lets the window close.
    void closeConfirmation_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("close button") << "close" << false;
    }

    void closeConfirmation() {
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        micropythongui w;
        w.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A file path is set so the test can show that no answer, including Yes, clears it.
        w.fnamepath = QStringLiteral("/tmp/kept.py");
        QString title, text, buttons;
        QStringList labels;
        answerNextBox([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            QStringList names;
            // Buttons are recorded as standard-button numbers, then sorted and joined, so their
            // order in the box does not matter. Yes and No become one string, compared with the
            // same string built from the enums.
            for (QAbstractButton* b : box->buttons())
                names << QString::number(box->standardButton(b));
            names.sort();
            buttons = names.join(',');
            labels = QStringList{box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
            if (answer == "yes")
                box->button(QMessageBox::Yes)->click();
            else if (answer == "no")
                box->button(QMessageBox::No)->click();
            else if (answer == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        // close() blocks inside the box's exec. The answer runs in that loop, so by the time
        // close() returns the captured fields are filled.
        const bool closed = w.close();
        QCOMPARE(title, QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("确认退出软件吗?"));
        QStringList expected{QString::number(QMessageBox::Yes), QString::number(QMessageBox::No)};
        expected.sort();
        QCOMPARE(buttons, expected.join(','));
        QCOMPARE(labels, (QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}));
        QCOMPARE(closed, closes);
        // A refused close leaves the window shown; an accepted one hides it.
        QCOMPARE(w.isVisible(), !closes);
        QCOMPARE(w.fnamepath, QStringLiteral("/tmp/kept.py"));
    }

    // Blocks not saved, the window closed, Yes to "quit?", then Escape at "save?": the window stays
    // with the blocks, as with the box's 取消.
    void escapeAtTheSaveQuestionKeepsTheWork() {
        micropythongui w;
        w.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The result lives in a shared_ptr because the callback may fire after a 30 s wait gives
        // up. On timeout eval returns a default PageResult.
        auto eval = [&w](const QString& script) {
            auto result = std::make_shared<std::optional<PageResult>>();
            w.upperChannel()->call(script, [result](const PageResult& r) { *result = r; });
            waitForCondition([result] { return result->has_value(); }, 30000);
            return result->value_or(PageResult());
        };
        // Waits up to 60 s for the page's load flag and for Code.importxml to exist in the page
        // script.
        QVERIFY(waitForCondition(
            [&] { return w.bloadf && eval(QStringLiteral("typeof Code.importxml === 'function'")).isTrue(); },
            60000));
        // The block XML is handed over through myObj1 before Code.importxml runs. The export check
        // below shows the text_print block arrived.
        w.myObj1->setstr(QStringLiteral(
            "<xml xmlns=\"https://developers.google.com/blockly/xml\"><block type=\"text_print\" "
            "x=\"20\" y=\"20\"/></xml>"));
        eval(QStringLiteral("Code.importxml()"));
        const QString blocks = eval(QStringLiteral("Code.exportxml()")).textOrEmpty();
        QVERIFY(blocks.contains(QStringLiteral("text_print")));

        QString question;
        QStringList labels;
        // The outer answer registers the save-question poll before clicking Yes. That poll is
        // already running when the second box opens from inside the close handler.
        answerNextBox([&](QMessageBox* quit) {
            answerNextBox([&](QMessageBox* save) {
                question = save->text();
                for (QAbstractButton* b : save->buttons())
                    labels << b->text();
                labels.sort();
                QTest::keyClick(save, Qt::Key_Escape);
            });
            quit->button(QMessageBox::Yes)->click();
        });
        // Escape at the save question must cancel the whole close, so close() returns false.
        QVERIFY(!w.close());
        QCOMPARE(question, QStringLiteral("是否保存当前代码?"));
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("取消"), QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
        QVERIFY(w.isVisible());
        // The page still exports exactly the blocks captured before the close attempt.
        QCOMPARE(eval(QStringLiteral("Code.exportxml()")).textOrEmpty(), blocks);
    }

    // The connection dialog has no parent; closing the main window closes it too, so the program
    // ends and the dialog's Connect cannot be pressed any more.
    void closingEndsTheConnectionDialog() {
        micropythongui w;
        w.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.connectchoose->openw();
        QVERIFY(w.connectchoose->isVisible());
        // Counts dialogSignel emissions; none may occur while or after the window closes.
        QSignalSpy connects(w.connectchoose, &meconnect::dialogSignel);
        answerNextBox([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QVERIFY(!w.connectchoose->isVisible());
        // After the close no top-level widget may remain shown. A failure names the widget by
        // objectName.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible(), qPrintable(top->objectName()));
        QCOMPARE(connects.count(), 0);
    }

    void failedReplPageLeavesLoadfFalse() {
        // A data folder without the pages (the test program's own folder has none either).
        QTemporaryDir empty;
        // The current value is saved and put back once the window is built, so the following tests
        // see the chosen data folder.
        const QByteArray chosen = qgetenv("XIAOCHE_DATA_DIR");
        qputenv("XIAOCHE_DATA_DIR", QFile::encodeName(empty.path()));
        micropythongui w;
        // The spy is attached after construction because the page load finishes asynchronously.
        // QTRY waits up to 30 s for the signal.
        QSignalSpy finished(w.browser2, &QWebEngineView::loadFinished);
        qputenv("XIAOCHE_DATA_DIR", chosen);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        // The signal's first argument is the load's success flag, which must be false for the
        // empty folder.
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!w.loadf);
    }

    void mess() {
        micropythongui w;
        QString title, text;
        QList<QMessageBox::StandardButton> buttons;
        QString label;
        // mess must raise an Information box whose only button is Yes, with the translated label,
        // under the same title as the quit box.
        answerNextBox([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << box->standardButton(b);
            label = box->button(QMessageBox::Yes)->text();
            QCOMPARE(box->icon(), QMessageBox::Information);
            box->button(QMessageBox::Yes)->click();
        });
        w.mess(QStringLiteral("下载成功"));
        QCOMPARE(title, QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("下载成功"));
        QCOMPARE(buttons, QList<QMessageBox::StandardButton>{QMessageBox::Yes});
        QCOMPARE(label, QStringLiteral("是(&Y)"));
    }
};

// QTEST_MAIN creates the QApplication and runs the slots. The moc include is needed because this
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_shell)
#include "tst_shell.moc"
