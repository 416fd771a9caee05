// About, the tutorial chooser and the update chooser from the window's toolbar, with the boxes
// answered by the test (the real boxes themselves are tst_qtprompts') and the browser replaced; the
// tutorial window, and the local tutorial page itself in the program's engine.

#include "buildsettings.h"
#include "installlayout.h"
#include "micropythongui.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

using Kind = ScriptedPrompts::Kind;

// Qt's own label of the Cancel button, which a chooser keeps.
QString cancelLabel() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Cancel);
    return box.button(QMessageBox::Cancel)->text();
}

QUrl localTutorialIn(const QString& dir) {
    return QUrl::fromLocalFile(dir + QStringLiteral("/doc/VelmorPthon.html"));
}

// The user clicks this button in the chooser; the empty text closes it without one.
ScriptedPrompts::Handler clickInChooser(const QString& button) {
    return [button](const ScriptedPrompts::Asked& a) {
        ScriptedPrompts::Reply reply;
        if (a.kind == Kind::Choice)
            reply.path = button;
        return reply;
    };
}

} // namespace

class tst_help : public QObject {
    Q_OBJECT

    QString m_runDir;

    // The tutorial window the program made over w, if any.
    static QWebEngineView* tutorialWindow(micropythongui& w) {
        return w.findChild<QWebEngineView*>(QStringLiteral("tutorialWindow"));
    }

    // The view shows that file, loaded whole (the load may have finished before the wait began).
    static bool waitForLoad(QWebEngineView* view, const QUrl& url) {
        return QTest::qWaitFor(
            [&] {
                if (view->url().adjusted(QUrl::RemoveFragment) != url)
                    return false;
                // Shared: an answer that comes after the wait has given up lands nowhere harmful.
                auto state = std::make_shared<QString>();
                view->page()->runJavaScript(QStringLiteral("document.readyState"),
                                            [state](const QVariant& v) { *state = v.toString(); });
                return QTest::qWaitFor([&] { return !state->isEmpty(); }, 5000) &&
                       *state == QLatin1String("complete");
            },
            30000);
    }

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        m_runDir = QDir::currentPath();
    }

    void choosers_data() {
        QTest::addColumn<QString>("chooser");
        QTest::addColumn<QString>("click");       // empty: the box is closed without a button
        QTest::addColumn<bool>("browserOpens");   // what the system's launcher reports
        QTest::addColumn<QUrl>("launched");       // empty: nothing goes to the browser
        QTest::addColumn<QString>("information"); // a notice with an OK button, empty: none
        QTest::addColumn<QString>("notice");      // a notice with a Yes button, empty: none
        QTest::addColumn<bool>("tutorialShown");

        const QUrl none;
        const QUrl online(
            QStringLiteral("https://%1/velmor7_help/Velmor-Pthon.pdf").arg(BuildSettings::helpSite()));
        const QUrl download(QStringLiteral("http://%1/download.html").arg(BuildSettings::makerSite()));
        const QString unopened = QStringLiteral("无法打开浏览器。请复制下面的地址，在浏览器中打开：\n");

        QTest::newRow("tutorial: local") << "tutorial"
                                         << "本地离线教程" << true << none << ""
                                         << "" << true;
        // No browser at all: the local tutorial opens all the same.
        QTest::newRow("tutorial: local, no browser") << "tutorial"
                                                     << "本地离线教程" << false << none << ""
                                                     << "" << true;
        QTest::newRow("tutorial: online") << "tutorial"
                                          << "在线教程" << true << online << ""
                                          << "" << false;
        QTest::newRow("tutorial: online, no browser")
            << "tutorial"
            << "在线教程" << false << online << unopened + online.toString() << "" << false;
        QTest::newRow("tutorial: cancel") << "tutorial" << cancelLabel() << true << none << ""
                                          << "" << false;
        QTest::newRow("tutorial: closed") << "tutorial"
                                          << "" << true << none << ""
                                          << "" << false;
        QTest::newRow("update: IDE") << "update"
                                     << "升级IDE" << true << download << ""
                                     << "" << false;
        QTest::newRow("update: IDE, no browser")
            << "update"
            << "升级IDE" << false << download << unopened + download.toString() << "" << false;
        // No board: the upgrade says so and touches nothing.
        QTest::newRow("update: firmware") << "update"
                                          << "升级主板固件" << true << none << ""
                                          << "未连接设备" << false;
        QTest::newRow("update: cancel") << "update" << cancelLabel() << true << none << ""
                                        << "" << false;
        QTest::newRow("update: closed") << "update"
                                        << "" << true << none << ""
                                        << "" << false;
    }

    void choosers() {
        QFETCH(QString, chooser);
        QFETCH(QString, click);
        QFETCH(bool, browserOpens);
        QFETCH(QUrl, launched);
        QFETCH(QString, information);
        QFETCH(QString, notice);
        QFETCH(bool, tutorialShown);

        ScriptedPrompts prompts;
        prompts.handler = clickInChooser(click);
        micropythongui w(&prompts);
        QList<QUrl> urls;
        w.setBrowserLauncher([&](const QUrl& url) {
            urls << url;
            return browserOpens;
        });

        const bool tutorial = chooser == QLatin1String("tutorial");
        (tutorial ? w.actiontoural : w.actionupdate)->trigger();

        QVERIFY(!prompts.asked.isEmpty());
        const ScriptedPrompts::Asked seen = prompts.asked.first();
        QCOMPARE(int(seen.kind), int(Kind::Choice));
        if (tutorial) {
            QCOMPARE(seen.title, QStringLiteral("教程"));
            QCOMPARE(seen.text, QStringLiteral("请选择需要的教程版本！\nhttps://%1/velmor7_help/index.html")
                                    .arg(BuildSettings::helpSite()));
            QCOMPARE(seen.buttons, (QStringList{QStringLiteral("本地离线教程"), QStringLiteral("在线教程")}));
        } else {
            QCOMPARE(seen.title, QStringLiteral("升级"));
            QCOMPARE(seen.text, QStringLiteral("请选择需要升级的软件！"));
            QCOMPARE(seen.buttons, (QStringList{QStringLiteral("升级IDE"), QStringLiteral("升级主板固件")}));
        }

        QCOMPARE(urls, launched.isEmpty() ? QList<QUrl>() : QList<QUrl>{launched});
        QCOMPARE(prompts.texts(Kind::InformationOk),
                 information.isEmpty() ? QStringList() : QStringList{information});
        QCOMPARE(prompts.texts(Kind::Notice), notice.isEmpty() ? QStringList() : QStringList{notice});
        const bool said = !information.isEmpty() || !notice.isEmpty();
        QCOMPARE(prompts.asked.size(), said ? 2 : 1);
        if (said) {
            const ScriptedPrompts::Asked saying = prompts.asked.at(1);
            QCOMPARE(saying.title, QStringLiteral("提示"));
            QVERIFY(saying.parent == &w);
            // The chosen action runs from the click, while the chooser is still open.
            QCOMPARE(saying.depth, 1);
        }
        QVERIFY(!w.updatemode);

        QWebEngineView* window = tutorialWindow(w);
        QCOMPARE(window != nullptr && window->isVisible(), tutorialShown);
        if (tutorialShown) {
            QVERIFY(window->isWindow());
            QCOMPARE(window->windowTitle(), QStringLiteral("教程"));
            // Closing the main window ends the program even while the tutorial is open.
            QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
            const QUrl local = localTutorialIn(m_runDir);
            QVERIFY2(waitForLoad(window, local), qPrintable(window->url().toString()));

            // Asked again, the one window comes to the front as it is.
            QSignalSpy loads(window, &QWebEngineView::loadStarted);
            w.actiontoural->trigger();
            QCOMPARE(w.findChildren<QWebEngineView*>(QStringLiteral("tutorialWindow")).size(), 1);
            QVERIFY(window->isVisible());
            QCOMPARE(loads.size(), 0);
            QVERIFY(urls.isEmpty());
        }
    }

    // The local tutorial is looked for in the data folders (here the one XIAOCHE_DATA_DIR names),
    // never in the working directory; where no data folder has it, a notice names the place looked
    // in first instead of silence.
    void tutorialFromTheDataFolders() {
        QTemporaryDir other;
        const QString odd = other.filePath(QStringLiteral("课程 资料#1"));
        QVERIFY(QDir().mkpath(odd + QStringLiteral("/doc")));
        QFile own(odd + QStringLiteral("/doc/VelmorPthon.html"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>自己的教程</title></head></html>");
        own.close();
        const QString empty = other.filePath(QStringLiteral("空"));
        QVERIFY(QDir().mkpath(empty));
        // The folder the program is started from has a tutorial of its own, which is never shown.
        const QString start = other.filePath(QStringLiteral("下载"));
        QVERIFY(QDir().mkpath(start + QStringLiteral("/doc")));
        QVERIFY(QFile::copy(own.fileName(), start + QStringLiteral("/doc/VelmorPthon.html")));
        const QByteArray chosen = qgetenv("XIAOCHE_DATA_DIR");

        for (const QString& folder : {odd, empty}) {
            ScriptedPrompts prompts;
            prompts.handler = clickInChooser(QStringLiteral("本地离线教程"));
            micropythongui w(&prompts);
            QList<QUrl> urls;
            w.setBrowserLauncher([&](const QUrl& url) {
                urls << url;
                return true;
            });
            qputenv("XIAOCHE_DATA_DIR", QFile::encodeName(folder));
            QVERIFY(QDir::setCurrent(start));
            w.actiontoural->trigger();
            QVERIFY(QDir::setCurrent(m_runDir));
            qputenv("XIAOCHE_DATA_DIR", chosen);
            QVERIFY(urls.isEmpty());

            const QString expected = QDir(folder).absoluteFilePath(QStringLiteral("doc/VelmorPthon.html"));
            QWebEngineView* window = tutorialWindow(w);
            if (folder == odd) {
                QVERIFY(window && window->isVisible());
                const QUrl url = QUrl::fromLocalFile(expected);
                QVERIFY(url.isValid());
                QVERIFY2(waitForLoad(window, url), qPrintable(window->url().toString()));
                QVERIFY(
                    QTest::qWaitFor([&] { return window->title() == QStringLiteral("自己的教程"); }, 10000));
                QCOMPARE(prompts.asked.size(), 1);
            } else {
                QVERIFY(!window || !window->isVisible());
                QCOMPARE(prompts.texts(Kind::InformationOk),
                         QStringList{QStringLiteral("找不到本地离线教程：\n") + expected});
            }
        }
    }

    // Addresses outside the tutorial's own files leave its window for the browser, whether a link
    // opens in place or asks for a window of its own; the tutorial stays where it was.
    void tutorialLinksOut_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("same window") << "";
        QTest::newRow("new window") << "_blank";
    }

    void tutorialLinksOut() {
        QFETCH(QString, target);
        ScriptedPrompts prompts;
        prompts.handler = clickInChooser(QStringLiteral("本地离线教程"));
        micropythongui w(&prompts);
        QList<QUrl> urls;
        w.setBrowserLauncher([&](const QUrl& url) {
            urls << url;
            return false;
        });
        w.actiontoural->trigger();
        QWebEngineView* window = tutorialWindow(w);
        QVERIFY(window);
        const QUrl local = localTutorialIn(m_runDir);
        QVERIFY(waitForLoad(window, local));

        const QUrl away(QStringLiteral("https://example.invalid/%E8%AF%BE/?a=1"));
        window->page()->runJavaScript(
            QStringLiteral("(() => { const a = document.createElement('a'); a.href = '%1'; a.target = '%2';"
                           " document.body.appendChild(a); a.click(); })()")
                .arg(away.toString(QUrl::FullyEncoded), target));
        QVERIFY(QTest::qWaitFor([&] { return !urls.isEmpty(); }, 10000));
        QCOMPARE(urls, QList<QUrl>{away});
        QCOMPARE(prompts.texts(Kind::InformationOk),
                 QStringList{QStringLiteral("无法打开浏览器。请复制下面的地址，在浏览器中打开：\n") +
                             away.toString()});
        QCOMPARE(window->url().adjusted(QUrl::RemoveFragment), local);
    }

    void about() {
        ScriptedPrompts prompts;
        micropythongui w(&prompts);
        w.actionabout->trigger();

        QCOMPARE(prompts.asked.size(), 1);
        const ScriptedPrompts::Asked seen = prompts.asked.first();
        QCOMPARE(int(seen.kind), int(Kind::About));
        QCOMPARE(seen.title, QStringLiteral("关于"));
        const QStringList lines = seen.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), BuildSettings::makerName());
        QCOMPARE(lines.at(1), BuildSettings::makerSite());
        QCOMPARE(lines.at(2), QStringLiteral("Version:1.68V"));
        QVERIFY(seen.parent == &w);
    }

    // The tutorial as the program's own engine shows it: whole, with every picture and link inside
    // it, and naming only functions the board modules really have.
    void tutorialPage() {
        QWebEngineView view;
        view.resize(1000, 800);
        bool loaded = false;
        bool ok = false;
        connect(&view, &QWebEngineView::loadFinished, this, [&](bool result) {
            loaded = true;
            ok = result;
        });
        view.load(localTutorialIn(m_runDir));
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 30000);
        QVERIFY(ok);

        auto eval = [&](const QString& script) {
            QVariant result;
            bool done = false;
            view.page()->runJavaScript(script, [&](const QVariant& v) {
                result = v;
                done = true;
            });
            if (!QTest::qWaitFor([&] { return done; }, 10000))
                return QVariant();
            return result;
        };
        QVERIFY(eval("document.title").toString().contains(QStringLiteral("教程")));
        QCOMPARE(eval("document.documentElement.lang").toString(), QStringLiteral("zh-CN"));
        // Pictures: present, decoded, and beside the page (no address outside it).
        QTRY_VERIFY_WITH_TIMEOUT(eval("[...document.images].every(i => i.complete)").toBool(), 10000);
        QCOMPARE(eval("[...document.images].filter(i => i.naturalWidth === 0).map(i => i.src).join(' ')")
                     .toString(),
                 QString());
        QVERIFY(eval("document.images.length").toInt() >= 1);
        QCOMPARE(eval("[...document.querySelectorAll('[src],link[href]')]"
                      ".map(e => e.src || e.href).filter(u => !/^(file|data):/.test(u)).join(' ')")
                     .toString(),
                 QString());
        // Every link inside the page leads somewhere.
        QCOMPARE(eval("[...document.querySelectorAll('a[href^=\"#\"]')]"
                      ".map(a => a.getAttribute('href').slice(1))"
                      ".filter(id => !document.getElementById(decodeURIComponent(id))).join(' ')")
                     .toString(),
                 QString());

        // Without a board: the section names the command an installation starts the virtual board with.
        const QString virtualSection = eval("document.getElementById('virtual').innerText").toString();
        QVERIFY2(virtualSection.contains(InstallLayout::virtualBoardCommand()), qPrintable(virtualSection));

        // Every board function the page names is defined in the firmware it describes.
        const QString text = eval("document.body.innerText").toString();
        for (const QString& module : {QStringLiteral("Zentaro"), QStringLiteral("Velmor")}) {
            QFile source(m_runDir + QStringLiteral("/firmware/") + module + QStringLiteral(".py"));
            QVERIFY(source.open(QIODevice::ReadOnly));
            const QString code = QString::fromUtf8(source.readAll());
            const QRegularExpression named(module + QStringLiteral("\\.(\\w+)\\("));
            int count = 0;
            for (auto it = named.globalMatch(text); it.hasNext();) {
                const QString function = it.next().captured(1);
                ++count;
                QVERIFY2(code.contains(QRegularExpression(QStringLiteral("^def %1\\(").arg(function),
                                                          QRegularExpression::MultilineOption)),
                         qPrintable(module + QLatin1Char('.') + function));
            }
            QVERIFY2(count > 0, qPrintable(module));
        }
    }
};

QTEST_MAIN(tst_help)
#include "tst_help.moc"
