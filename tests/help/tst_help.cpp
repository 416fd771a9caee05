// About, the tutorial chooser and the update chooser from the window's toolbar, with the boxes
// answered by the test (the real boxes themselves are tst_qtprompts'), and the local tutorial page
// itself in the program's engine.

#include "buildsettings.h"
#include "micropythongui.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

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

private slots:
    void initTestCase() {
        quietenBridgeWarnings();
        m_runDir = QDir::currentPath();
    }

    void choosers_data() {
        QTest::addColumn<QString>("chooser");
        QTest::addColumn<QString>("click"); // empty: the box is closed without a button
        QTest::addColumn<QUrl>("opened");   // empty: nothing opens
        QTest::addColumn<QString>("notice");

        const QUrl none;
        const QUrl local = localTutorialIn(QDir::currentPath());
        const QUrl online(
            QStringLiteral("https://%1/velmor7_help/Velmor-Pthon.pdf").arg(BuildSettings::helpSite()));
        const QUrl download(QStringLiteral("http://%1/download.html").arg(BuildSettings::makerSite()));

        QTest::newRow("tutorial: local") << "tutorial"
                                         << "本地离线教程" << local << "";
        QTest::newRow("tutorial: online") << "tutorial"
                                          << "在线教程" << online << "";
        QTest::newRow("tutorial: cancel") << "tutorial" << cancelLabel() << none << "";
        QTest::newRow("tutorial: closed") << "tutorial"
                                          << "" << none << "";
        QTest::newRow("update: IDE") << "update"
                                     << "升级IDE" << download << "";
        // No board: the upgrade says so and touches nothing.
        QTest::newRow("update: firmware") << "update"
                                          << "升级主板固件" << none << "未连接设备";
        QTest::newRow("update: cancel") << "update" << cancelLabel() << none << "";
        QTest::newRow("update: closed") << "update"
                                        << "" << none << "";
    }

    void choosers() {
        QFETCH(QString, chooser);
        QFETCH(QString, click);
        QFETCH(QUrl, opened);
        QFETCH(QString, notice);

        ScriptedPrompts prompts;
        prompts.handler = clickInChooser(click);
        micropythongui w(&prompts);
        QList<QUrl> urls;
        w.setBrowserLauncher([&](const QUrl& url) { urls << url; });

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

        QCOMPARE(urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{opened});
        QCOMPARE(prompts.texts(Kind::Notice), notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(prompts.asked.size(), notice.isEmpty() ? 1 : 2);
        // The chosen action runs from the click, while the chooser is still open.
        if (!notice.isEmpty())
            QCOMPARE(prompts.asked.at(1).depth, 1);
        QVERIFY(!w.updatemode);
        if (opened.isLocalFile()) {
            // The build puts the tutorial where the program's Tutorial button points.
            QVERIFY(opened.isValid());
            QVERIFY2(QFile::exists(opened.toLocalFile()), qPrintable(opened.toString()));
        }
    }

    // Started from another folder, the local tutorial is looked for below that folder.
    void tutorialFollowsWorkingFolder() {
        ScriptedPrompts prompts;
        prompts.handler = clickInChooser(QStringLiteral("本地离线教程"));
        micropythongui w(&prompts);
        QList<QUrl> urls;
        w.setBrowserLauncher([&](const QUrl& url) { urls << url; });

        QTemporaryDir other;
        const QString odd = other.filePath(QStringLiteral("课程 资料#1"));
        QVERIFY(QDir().mkpath(odd));
        QVERIFY(QDir::setCurrent(odd));
        w.actiontoural->trigger();
        QVERIFY(QDir::setCurrent(m_runDir));

        QCOMPARE(urls.size(), 1);
        const QUrl url = urls.first();
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QVERIFY(url.host().isEmpty());
        QCOMPARE(url.toLocalFile(), QDir(odd).absoluteFilePath(QStringLiteral("doc/VelmorPthon.html")));
        QCOMPARE(QUrl(url.toString(QUrl::FullyEncoded)), url); // survives the trip to a browser as text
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
