#include "startup.h"

#include <QApplication>
#include <QMetaEnum>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>

// Started with "-style Windows": the program's style still wins.
class tst_style : public QObject {
    Q_OBJECT

private slots:
    void programStyleReplacesCommandLineStyle() {
        QCOMPARE(QApplication::style()->objectName().toLower(), QStringLiteral("windows"));
        setUpApplicationStyle(*qApp);
        auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->objectName().toLower(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize), 50);
    }

    void otherMetricsAreFusions() {
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        const QStyle* ours = QApplication::style();
        for (int m = QStyle::PM_ButtonMargin; m < int(QStyle::PM_TitleBarButtonSize); ++m) {
            const auto metric = static_cast<QStyle::PixelMetric>(m);
            // Fusion asks its proxy for the small-icon size when it sizes tab icons, so those follow
            // the 50 pixels too.
            if (metric == QStyle::PM_SmallIconSize || metric == QStyle::PM_TabBarIconSize) {
                QCOMPARE(ours->pixelMetric(metric), 50);
                continue;
            }
            QVERIFY2(ours->pixelMetric(metric) == fusion->pixelMetric(metric),
                     QMetaEnum::fromType<QStyle::PixelMetric>().valueToKey(m));
        }
    }

    // The command line the application object gets: the user's arguments first and unchanged (Qt's
    // own options among them), then the engine switches, then the end marker.
    void programArgumentsKeepTheGivenOnesFirst() {
        char program[] = "micropythongui";
        char style[] = "-style";
        char windows[] = "Windows";
        char* given[] = {program, style, windows};
        const std::vector<char*> args = programArguments(3, given);
        QCOMPARE(int(args.size()), 6);
        QCOMPARE(args[0], program);
        QCOMPARE(args[1], style);
        QCOMPARE(args[2], windows);
        QCOMPARE(QByteArray(args[3]), QByteArray("--disable-background-timer-throttling"));
        QCOMPARE(QByteArray(args[4]), QByteArray("--disable-renderer-backgrounding"));
        QCOMPARE(args[5], nullptr);
    }
};

QTEST_MAIN(tst_style)
#include "tst_style.moc"
