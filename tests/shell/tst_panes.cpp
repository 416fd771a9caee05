// The window's two views in a split pane, measured in the real window on its real pages at the
// size it takes on a school laptop (1366 x 768 less the taskbar): the user drags the divider, it
// stays where it was left from one run to the next, and with the plotter on, the plot and the
// terminal beside it both have room to be read.

#include "micropythongui.h"
#include "settingsfile.h"
#include "startup.h"

#include <QFile>
#include <QMouseEvent>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

const int kWait = 30000;
// The window on a 1366 x 768 screen with a taskbar, as tst_windowfit finds it placed there.
const QSize kLaptop(1350, 689);

QVariant js(QWebEngineView* view, const QString& script) {
    auto out = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [out](const QVariant& v) { *out = v; });
    if (!QTest::qWaitFor([&] { return out->has_value(); }, kWait))
        return QVariant();
    return **out;
}

std::unique_ptr<micropythongui> openWindow() {
    auto w = std::make_unique<micropythongui>();
    w->setWindowState(Qt::WindowNoState);
    w->resize(kLaptop);
    w->show();
    if (!QTest::qWaitFor([&] { return w->loadf; }, kWait) ||
        !QTest::qWaitFor(
            [&] {
                return js(w->browser2, QStringLiteral("typeof window.__replState")).toString() == "object";
            },
            kWait))
        return nullptr;
    return w;
}

// A drag of the divider's handle by dy pixels, as the mouse does it: the pointer's screen position
// goes on from where it was pressed, while the handle moves under it.
void dragDivider(QSplitter* splitter, int dy) {
    QWidget* handle = splitter->handle(1);
    const QPoint pressed = handle->rect().center();
    const QPoint from = handle->mapToGlobal(pressed);
    auto send = [handle](QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, handle->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, from + QPoint(0, dy * step / 4), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(0, dy), Qt::NoButton);
}

} // namespace

class tst_panes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The settings file of this test's own, started empty.
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(SettingsFile::path());
        registerIconResources();
        setUpApplicationStyle(*qApp);
        quietenBridgeWarnings();
    }

    // With the plotter on, the plot is tall enough to read, its axes say what they count, and the
    // terminal beside it still shows several lines.
    void plotterHasRoomOnALaptop() {
        const auto w = openWindow();
        QVERIFY(w);
        QCOMPARE(w->size(), kLaptop);
        QVERIFY(w->browser2->height() < w->browser->height()); // the editor keeps the most room
        js(w->browser2, QStringLiteral("document.getElementById('plot-toggle').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(js(w->browser2, QStringLiteral("window.__replState.plot.loaded")).toBool(),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            js(w->browser2, QStringLiteral("!!document.querySelector('#plot-chart canvas')")).toBool(),
            kWait);
        const int plotHeight =
            js(w->browser2,
               QStringLiteral("Math.floor(document.getElementById('plot-chart').getBoundingClientRect()"
                              ".height)"))
                .toInt();
        QVERIFY2(plotHeight >= 150, qPrintable(QString::number(plotHeight)));
        // The chart fills its box: the canvas drawn is as tall as the box, not the chart's least.
        QTRY_VERIFY_WITH_TIMEOUT(
            js(w->browser2,
               QStringLiteral("document.querySelector('#plot-chart .uplot').getBoundingClientRect()"
                              ".height"))
                    .toInt() >= 150,
            kWait);
        const int rows = js(w->browser2, QStringLiteral("window.__terminal.rows")).toInt();
        QVERIFY2(rows >= 5, qPrintable(QString::number(rows)));
        QCOMPARE(js(w->browser2, QStringLiteral("window.__replState.plot.axes.join('|')")).toString(),
                 QStringLiteral("序号（第几行）|数值"));
    }

    // Dragged, the divider moves both views, and the next window opens with it where it was left.
    void dividerIsDraggedAndKept() {
        QList<int> dragged;
        {
            const auto w = openWindow();
            QVERIFY(w);
            const QList<int> before = w->splitter->sizes();
            QCOMPARE(before.size(), 2);
            dragDivider(w->splitter, -120);
            dragged = w->splitter->sizes();
            QCOMPARE(dragged.at(0), before.at(0) - 120);
            QCOMPARE(dragged.at(1), before.at(1) + 120);
            QTRY_COMPARE(w->browser2->height(), dragged.at(1));
            // The terminal fits the taller view.
            const int rows = js(w->browser2, QStringLiteral("window.__terminal.rows")).toInt();
            QTRY_VERIFY_WITH_TIMEOUT(
                js(w->browser2, QStringLiteral("window.__terminal.rows")).toInt() > rows + 3, kWait);
        }
        const auto again = openWindow();
        QVERIFY(again);
        QCOMPARE(again->splitter->sizes(), dragged);

        // A damaged entry in the settings file: the window opens with its own division.
        QSettings(SettingsFile::path(), QSettings::IniFormat)
            .setValue(QStringLiteral("window/split"), QByteArray("\x00\xff garbage", 10));
        const auto third = openWindow();
        QVERIFY(third);
        const QList<int> sizes = third->splitter->sizes();
        QVERIFY2(sizes.at(0) > sizes.at(1) && sizes.at(1) > 150, qPrintable(QString::number(sizes.at(1))));
    }
};

QTEST_MAIN(tst_panes)
#include "tst_panes.moc"
