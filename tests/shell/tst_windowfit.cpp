// The main window on a real X server whose screen has the size of a desktop, a school laptop or
// the narrowest screen in use (see on-xvfb.sh): it opens inside the screen's free area with the
// terminal and the status bar in view, the two views share the height as designed, and every
// toolbar button stays in view, also with more buttons than today.
#include "micropythongui.h"
#include "scriptedprompts.h"
#include "settingsfile.h"
#include "startup.h"
#include "windowfit.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWebEngineView>

namespace {

QRect globalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Every action of the toolbar has its own button in view: none went behind the extension.
QStringList hiddenActions(QToolBar* bar) {
    QStringList hidden;
    const QRect barRect = globalRect(bar);
    for (QAction* a : bar->actions()) {
        // An action the window keeps out of view on purpose (the virtual car's, until a board on
        // this computer is connected) is no button to show.
        if (!a->isVisible())
            continue;
        QWidget* button = bar->widgetForAction(a);
        if (!button || !button->isVisible() || !barRect.contains(globalRect(button)))
            hidden << a->text();
    }
    return hidden;
}

} // namespace

Q_DECLARE_METATYPE(QMargins)

class tst_windowfit : public QObject {
    Q_OBJECT

    QRect m_available;
    bool m_fits = false;

    void shot(const QString& name) {
        const QByteArray dir = qgetenv("WINDOWFIT_SHOTS");
        if (dir.isEmpty())
            return;
        QTest::qWait(500); // only for the picture: let the views paint what they hold
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("%1/%2-%3x%4.png")
                                                                 .arg(QString::fromLocal8Bit(dir), name)
                                                                 .arg(screen.width())
                                                                 .arg(screen.height()));
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The window's own division of its height, not one a user left in the settings file.
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(SettingsFile::path());
        registerIconResources();
        setUpApplicationStyle(*qApp);
        quietenBridgeWarnings();
        m_available = QGuiApplication::primaryScreen()->availableGeometry();
        m_fits = QSize(1280, 900).grownBy(WindowFit::expectedFrame()).width() <= m_available.width() &&
                 QSize(1280, 900).grownBy(WindowFit::expectedFrame()).height() <= m_available.height();
        qInfo("screen %dx%d, the designed size %s", m_available.width(), m_available.height(),
              m_fits ? "fits" : "does not fit");
    }

    void opensInsideTheScreen() {
        ScriptedPrompts prompts;
        micropythongui w(&prompts);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.loadf && w.bloadf);
        if (m_fits) {
            QCOMPARE(w.size(), QSize(1280, 900));
            QVERIFY(!w.isMaximized());
            QCOMPARE(w.toolBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        } else {
            QVERIFY(w.isMaximized());
        }
        QVERIFY2(m_available.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                         .arg(w.frameGeometry().x())
                                                                         .arg(w.frameGeometry().y())
                                                                         .arg(w.frameGeometry().width())
                                                                         .arg(w.frameGeometry().height())));
        // What the pupil needs to see: the terminal and the status bar, whole.
        QTRY_VERIFY(m_available.contains(globalRect(w.browser2)));
        QVERIFY(m_available.contains(globalRect(w.Ui_MainWindow::statusBar)));
        QVERIFY(w.wifilabel->isVisible());
        // At first the upper view has about two thirds of the height the two share (16 to 9).
        const double ratio = double(w.browser->height()) / w.browser2->height();
        QVERIFY2(ratio > 1.6 && ratio < 1.95, qPrintable(QString::number(ratio)));
        QTRY_COMPARE(hiddenActions(w.toolBar), QStringList());
        shot(QStringLiteral("window"));
    }

    // Every button stays in view beside the board settings, the class window's and the virtual car's
    // (the class window's was the one more command this room was kept for), and the texts go back
    // beside the icons when the window is wide enough again.
    void roomForMoreButtons() {
        ScriptedPrompts prompts;
        micropythongui w(&prompts);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // As while connected to the virtual board: its car's action is in view too.
        w.actioncar->setVisible(true);
        QVERIFY(w.actionclass->isVisible());
        QTRY_COMPARE(hiddenActions(w.toolBar), QStringList());
        shot(QStringLiteral("more-buttons"));

        w.showNormal();
        w.resize(1700, 900);
        QTRY_COMPARE(w.toolBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QTRY_COMPARE(hiddenActions(w.toolBar), QStringList());
        w.resize(1000, 700);
        QTRY_COMPARE(w.toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QTRY_COMPARE(hiddenActions(w.toolBar), QStringList());
    }

    void placement_data() {
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("frameGeometry");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("maximized");
        const QSize designed(1280, 900);
        const QMargins frame(8, 31, 8, 8);
        QTest::newRow("desktop, taskbar below")
            << designed << QRect(0, 0, 1920, 1040) << frame << QRect(312, 50, 1296, 939) << designed << false;
        QTest::newRow("laptop 1366x768") << designed << QRect(0, 0, 1366, 728) << frame
                                         << QRect(0, 0, 1366, 728) << QSize(1350, 689) << true;
        QTest::newRow("1024x768, taskbar on the left") << designed << QRect(60, 0, 964, 768) << frame
                                                       << QRect(60, 0, 964, 768) << QSize(948, 729) << true;
        QTest::newRow("tall enough, too narrow") << designed << QRect(0, 0, 1280, 1024) << frame
                                                 << QRect(0, 0, 1280, 1024) << QSize(1264, 985) << true;
        QTest::newRow("exactly fits")
            << designed << QRect(0, 0, 1296, 939) << frame << QRect(0, 0, 1296, 939) << designed << false;
        QTest::newRow("second screen to the right, no frame")
            << designed << QRect(1920, 0, 1920, 1080) << QMargins() << QRect(2240, 90, 1280, 900) << designed
            << false;
    }

    void placement() {
        QFETCH(QSize, preferred);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        const WindowFit::Placement p = WindowFit::placement(preferred, available, frame);
        QTEST(p.frameGeometry, "frameGeometry");
        QTEST(p.size, "size");
        QTEST(p.maximized, "maximized");
    }
};

QTEST_MAIN(tst_windowfit)
#include "tst_windowfit.moc"
