#include "guardedpage.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <QWebEngineView>

namespace {

const QUrl fixtureUrl = QUrl::fromLocalFile(QStringLiteral(FIXTURE_DIR "/bridge.html"));

// One view with its bridge and channel, as the main window sets them up, showing a small page that
// speaks the bridge contract.
struct Harness {
    QWebEngineView view;
    // On the heap and watched, so a page that managed to delete it would show here, not crash.
    MySharedObject* const owned = new MySharedObject;
    QPointer<MySharedObject> alive = owned;
    MySharedObject& bridge = *owned;
    QWebChannel channel;
    PageChannel* page = nullptr;

    Harness() {
        view.setPage(new GuardedPage({fixtureUrl}, &view));
        channel.registerObject(QStringLiteral("bridge"), &bridge);
        view.page()->setWebChannel(&channel);
        page = new PageChannel(view.page(), &bridge, &view);
    }
    ~Harness() {
        delete view.page();
        delete alive.data();
    }

    bool load() {
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.load(fixtureUrl);
        if (!finished.wait(30000) || !finished.first().first().toBool())
            return false;
        return waitFor(QStringLiteral("ready()"), PageResult::truth(true));
    }

    PageResult run(const QString& script) {
        PageResult result;
        bool done = false;
        page->call(script, [&](const PageResult& r) {
            result = r;
            done = true;
        });
        for (int i = 0; i < 1000 && !done; ++i)
            QTest::qWait(10);
        if (!done)
            qWarning("no result for %s", qPrintable(script));
        return result;
    }

    bool waitFor(const QString& script, const PageResult& expected) {
        for (int i = 0; i < 500; ++i) {
            const PageResult r = run(script);
            if (r.kind() == expected.kind() && r.textOrEmpty() == expected.textOrEmpty() &&
                r.isTrue() == expected.isTrue())
                return true;
            QTest::qWait(20);
        }
        return false;
    }
};

// Every window shown while it watches, by title, however soon it was hidden again.
struct WindowWatcher : QObject {
    QStringList shown;
    WindowWatcher() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow())
            shown << static_cast<QWidget*>(object)->windowTitle();
        return false;
    }
};

} // namespace

class tst_bridge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietenBridgeWarnings(); }

    void readsEmptyBeforeAnyPlacement() {
        Harness h;
        QVERIFY(h.load());
        const PageResult r = h.run(QStringLiteral("take()"));
        QVERIFY(r.hasText());
        QCOMPARE(r.textOrEmpty(), QString());
        QCOMPARE(h.bridge._getStrValue(), QString());
    }

    // Eight placements, each followed by its call, without a return to the event loop: every call
    // sees its own text, whatever the text holds.
    void eachCallSeesItsOwnText() {
        Harness h;
        QVERIFY(h.load());
        const QStringList texts = {
            QStringLiteral("print('你好')\n"),
            QStringLiteral("\"; window.hacked = 1; \""),
            QStringLiteral("'); window.hacked = 2; ('"),
            QStringLiteral("</script><script>window.hacked = 3</script>"),
            QString(),
            QStringLiteral("a\\nb\\\\c\r\n\ttab") + QChar(0x2028) + QChar(0x2029),
            QStringLiteral("before") + QChar(0) + QStringLiteral("after"),
            QString(300000, QLatin1Char('x')) + QStringLiteral("尾"),
        };
        QList<PageResult> results;
        for (const QString& t : texts) {
            h.bridge.setstr(t);
            // The text goes back through the bridge slot-free path as JSON so a NUL survives.
            h.page->call(QStringLiteral("JSON.stringify(take())"),
                         [&](const PageResult& r) { results << r; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), texts.size(), 20000);
        for (int i = 0; i < texts.size(); ++i) {
            QVERIFY(results[i].hasText());
            QCOMPARE(results[i].textOrEmpty(), PageChannel::jsString(texts[i]));
        }
        QCOMPARE(h.run(QStringLiteral("typeof window.hacked")).textOrEmpty(), QStringLiteral("undefined"));
    }

    void pageMessages() {
        Harness h;
        QVERIFY(h.load());
        h.bridge.setstr(QStringLiteral("placed"));
        QSignalSpy messages(&h.bridge, &MySharedObject::sendmsg);
        h.run(QStringLiteral("send(''); send('设备连接成功'); send('下载成功')"));
        QTRY_COMPARE(messages.size(), 3);
        QCOMPARE(messages.at(0).first().toString(), QString());
        QCOMPARE(messages.at(1).first().toString(), QStringLiteral("设备连接成功"));
        QCOMPARE(messages.at(2).first().toString(), QStringLiteral("下载成功"));
        QCOMPARE(h.bridge.jstr, QStringLiteral("下载成功"));
        // Writing a message never changes what the page reads.
        QCOMPARE(h.bridge.str, QStringLiteral("placed"));
        QCOMPARE(h.run(QStringLiteral("take()")).textOrEmpty(), QStringLiteral("placed"));
    }

    void resultsTextTruthOrNothing() {
        Harness h;
        QVERIFY(h.load());
        struct Case {
            const char* script;
            PageResult::Kind kind;
            QString text;
            bool truth;
        };
        const Case cases[] = {
            {"'abc'", PageResult::Kind::Text, QStringLiteral("abc"), false},
            {"''", PageResult::Kind::Text, QString(), false},
            {"true", PageResult::Kind::Truth, QString(), true},
            {"false", PageResult::Kind::Truth, QString(), false},
            {"undefined", PageResult::Kind::Nothing, QString(), false},
            {"null", PageResult::Kind::Nothing, QString(), false},
            {"noSuchFunction()", PageResult::Kind::Nothing, QString(), false},
            {"(syntax error", PageResult::Kind::Nothing, QString(), false},
        };
        for (const Case& c : cases) {
            const PageResult r = h.run(QString::fromLatin1(c.script));
            QCOMPARE(r.kind(), c.kind);
            QCOMPARE(r.textOrEmpty(), c.text);
            QCOMPARE(r.isTrue(), c.truth);
        }
    }

    void pageNotLoadedGivesNothing() {
        Harness h; // nothing loaded
        const PageResult r = h.run(QStringLiteral("take()"));
        QVERIFY(!r.hasText());
    }

    // A page may not navigate away or open windows, so no other content reaches a bridge.
    void onlyOwnPagesAreShown() {
        Harness h;
        QVERIFY(h.load());
        h.run(QStringLiteral("document.getElementById('away').click()"));
        h.run(QStringLiteral("location.href = 'other.html'"));
        const int windows = QApplication::topLevelWidgets().size();
        h.run(QStringLiteral("window.open('other.html')"));
        // Still our page, still connected.
        QVERIFY(h.waitFor(QStringLiteral("ready()"), PageResult::truth(true)));
        QCOMPARE(h.view.url(), fixtureUrl);
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    }

    // The page reaches the bridge's own members only: no window calls, no other slot even when it
    // addresses methods by number past the channel's client, and no deleting the bridge.
    void pageReachesOnlyTheBridgeMembers() {
        Harness h;
        QVERIFY(h.load());
        WindowWatcher windows;

        // What the channel's client offers as calls (its own helpers aside).
        const PageResult offered = h.run(
            QStringLiteral("JSON.stringify(Object.getOwnPropertyNames(bridge).filter(function (n) {"
                           "  return typeof bridge[n] === 'function' && ['unwrapQObject', 'unwrapProperties',"
                           "    'propertyUpdate', 'signalEmitted'].indexOf(n) < 0; }).sort())"));
        QVERIFY(offered.hasText());
        // deleteLater comes with every object the channel publishes; it is tried below.
        QCOMPARE(offered.textOrEmpty(),
                 QStringLiteral("[\"deleteLater\",\"deleteLater()\",\"pagereply\",\"pagereply(QString,"
                                "QString)\",\"saveplotdata\",\"saveplotdata(QString)\"]"));

        // The calls a widget would take, as the page would make them, and property writes.
        const PageResult tried = h.run(QStringLiteral(
            "(function () { var kinds = {};"
            "  [['show'], ['setWindowTitle', '来自页面'], ['setStyleSheet', 'background: red'],"
            "   ['setVisible', true], ['showMaximized'], ['raise'], ['close'], ['deleteLater']]"
            "  .forEach(function (c) { kinds[c[0]] = typeof bridge[c[0]];"
            "    try { bridge[c[0]].apply(bridge, c.slice(1)); } catch (e) {} });"
            "  try { bridge.visible = true; bridge.windowTitle = '来自页面'; } catch (e) {}"
            "  return JSON.stringify(kinds); })()"));
        QVERIFY(tried.hasText());
        const QJsonObject kinds = QJsonDocument::fromJson(tried.textOrEmpty().toUtf8()).object();
        for (const char* name :
             {"show", "setWindowTitle", "setStyleSheet", "setVisible", "showMaximized", "raise", "close"})
            QCOMPARE(kinds.value(QLatin1String(name)).toString(), QStringLiteral("undefined"));

        // Every method number, straight through the transport, as a hostile page would send it;
        // then a reply, which arrives once everything sent before it has been handled.
        QSignalSpy replies(&h.bridge, &MySharedObject::replied);
        h.run(QStringLiteral("for (var i = 0; i < 400; ++i) qt.webChannelTransport.send(JSON.stringify("
                             "  {type: 6, object: 'bridge', method: i, args: []}));"
                             "bridge.pagereply('swept', '')"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QList<QVariant>& r : replies)
                    if (r.first().toString() == QLatin1String("swept"))
                        return true;
                return false;
            },
            10000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(windows.shown, QStringList());
        QVERIFY2(h.alive, "the page deleted the bridge");
        for (QWidget* w : QApplication::allWidgets())
            QVERIFY2(w->windowTitle() != QStringLiteral("来自页面"), qPrintable(w->objectName()));

        // The bridge still works both ways.
        h.bridge.setstr(QStringLiteral("之后"));
        QCOMPARE(h.run(QStringLiteral("take()")).textOrEmpty(), QStringLiteral("之后"));
        QSignalSpy messages(&h.bridge, &MySharedObject::sendmsg);
        h.run(QStringLiteral("send('还在')"));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("还在"));
    }

    void programViewsRefuseDrops() {
        micropythongui w;
        QCOMPARE(w.browser->acceptDrops(), false);
        QCOMPARE(w.browser2->acceptDrops(), false);
    }

    // The REPL page's plotter hands its CSV text to the bridge; the window asks where to save it and
    // writes it as UTF-8. Answers of the save dialog, and the file that results.
    void savesPlotData_data() {
        QTest::addColumn<QString>("answer"); // relative to a fresh folder; "" cancels
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("told");
        QTest::newRow("csv file") << "数据.csv"
                                  << "数据.csv" << false;
        QTest::newRow("name without suffix") << "run1"
                                             << "run1.csv" << false;
        QTest::newRow("other suffix kept") << "run1.txt"
                                           << "run1.txt" << false;
        QTest::newRow("cancelled") << ""
                                   << "" << false;
        QTest::newRow("folder missing") << "no/such/folder/x.csv"
                                        << "" << true;
    }
    void savesPlotData() {
        QFETCH(QString, answer);
        QFETCH(QString, written);
        QFETCH(bool, told);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ScriptedPrompts prompts;
        prompts.handler = [&](const ScriptedPrompts::Asked& a) {
            ScriptedPrompts::Reply r;
            if (a.kind == ScriptedPrompts::Kind::SaveFile && !answer.isEmpty())
                r.path = dir.filePath(answer);
            return r;
        };
        micropythongui w(&prompts);
        const QString csv = QStringLiteral("\ufeff序号,距离,光线\r\n1,25.5,700\r\n");
        w.myObj->saveplotdata(csv);
        // The dialog opens from the event loop, never inside the channel's delivery.
        QVERIFY(prompts.asked.isEmpty());
        QTRY_COMPARE(prompts.asked.size(), told ? 2 : 1);
        QCOMPARE(prompts.asked.first().kind, ScriptedPrompts::Kind::SaveFile);
        QCOMPARE(prompts.asked.first().title, QStringLiteral("保存绘图数据"));
        QCOMPARE(prompts.asked.first().parent, &w);
        const QStringList notices = prompts.texts(ScriptedPrompts::Kind::Notice);
        QCOMPARE(notices.size(), told ? 1 : 0);
        if (told)
            QVERIFY2(notices.first().startsWith(QStringLiteral("绘图数据没有保存：")),
                     qPrintable(notices.first()));
        QDir folder(dir.path());
        const QStringList files = folder.entryList(QDir::Files);
        QCOMPARE(files, written.isEmpty() ? QStringList() : QStringList{written});
        if (!written.isEmpty()) {
            QFile f(dir.filePath(written));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), csv.toUtf8());
        }
    }
};

QTEST_MAIN(tst_bridge)
#include "tst_bridge.moc"
