// About, the tutorial chooser and the update chooser from the window's toolbar, with the real
// message boxes answered by the test, and the local tutorial page itself in the program's engine.

#include "buildsettings.h"
#include "micropythongui.h"
#include "scriptedprompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

namespace {

// What the test saw of a box before answering it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QWidget* parent = nullptr;
    bool modal = false;
};

// Waits, from inside the box's own event loop, for the next message box and answers it:
// "escape", "close", or the text of the button to press.
void answerNextBox(const QString& answer, SeenBox* seen) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->parent = box->parentWidget();
        seen->modal = box->isModal();
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        QTimer::singleShot(0, box, [box, answer] {
            if (answer == QLatin1String("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (answer == QLatin1String("close")) {
                box->close();
            } else {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer)
                        b->click();
            }
        });
    });
    poll->start();
}

// Qt's own label of a standard button, as the box shows it.
QString standardLabel(QMessageBox::StandardButton which) {
    QMessageBox box;
    box.setStandardButtons(which);
    return box.button(which)->text();
}

// The web channel says this of every property of the bridge (a widget whose properties pages never
// follow) at each page load; it would bury the test's own output.
QtMessageHandler g_previousHandler = nullptr;
void quietChannelNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.endsWith(
            QLatin1String("has no notify signal and is not constant, value updates in HTML will be broken!")))
        return;
    g_previousHandler(type, context, message);
}

QUrl localTutorialIn(const QString& dir) {
    return QUrl::fromLocalFile(dir + QStringLiteral("/doc/VelmorPthon.html"));
}

} // namespace

class tst_help : public QObject {
    Q_OBJECT

    QString m_runDir;

private slots:
    void initTestCase() {
        g_previousHandler = qInstallMessageHandler(quietChannelNotes);
        m_runDir = QDir::currentPath();
    }

    void choosers_data() {
        QTest::addColumn<QString>("chooser");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QUrl>("opened"); // empty: nothing opens
        QTest::addColumn<QString>("notice");

        const QUrl none;
        const QUrl local = localTutorialIn(QDir::currentPath());
        const QUrl online(
            QStringLiteral("https://%1/velmor7_help/Velmor-Pthon.pdf").arg(BuildSettings::helpSite()));
        const QUrl download(QStringLiteral("http://%1/download.html").arg(BuildSettings::makerSite()));
        const QString cancel = standardLabel(QMessageBox::Cancel);

        QTest::newRow("tutorial: local") << "tutorial"
                                         << "本地离线教程" << local << "";
        QTest::newRow("tutorial: online") << "tutorial"
                                          << "在线教程" << online << "";
        QTest::newRow("tutorial: cancel") << "tutorial" << cancel << none << "";
        QTest::newRow("tutorial: escape") << "tutorial"
                                          << "escape" << none << "";
        QTest::newRow("tutorial: close") << "tutorial"
                                         << "close" << none << "";
        QTest::newRow("update: IDE") << "update"
                                     << "升级IDE" << download << "";
        // No board: the upgrade says so and touches nothing.
        QTest::newRow("update: firmware") << "update"
                                          << "升级主板固件" << none << "未连接设备";
        QTest::newRow("update: cancel") << "update" << cancel << none << "";
        QTest::newRow("update: escape") << "update"
                                        << "escape" << none << "";
        QTest::newRow("update: close") << "update"
                                       << "close" << none << "";
    }

    void choosers() {
        QFETCH(QString, chooser);
        QFETCH(QString, answer);
        QFETCH(QUrl, opened);
        QFETCH(QString, notice);

        ScriptedPrompts prompts;
        micropythongui w(&prompts);
        QList<QUrl> urls;
        w.setBrowserLauncher([&](const QUrl& url) { urls << url; });

        SeenBox seen;
        answerNextBox(answer, &seen);
        const bool tutorial = chooser == QLatin1String("tutorial");
        (tutorial ? w.actiontoural : w.actionupdate)->trigger();
        QVERIFY(!QApplication::activeModalWidget());

        const QString cancel = standardLabel(QMessageBox::Cancel);
        if (tutorial) {
            QCOMPARE(seen.title, QStringLiteral("教程"));
            QCOMPARE(seen.text, QStringLiteral("请选择需要的教程版本！\nhttps://%1/velmor7_help/index.html")
                                    .arg(BuildSettings::helpSite()));
            QCOMPARE(seen.buttons.size(), 3);
            QVERIFY(seen.buttons.contains(QStringLiteral("本地离线教程")));
            QVERIFY(seen.buttons.contains(QStringLiteral("在线教程")));
        } else {
            QCOMPARE(seen.title, QStringLiteral("升级"));
            QCOMPARE(seen.text, QStringLiteral("请选择需要升级的软件！"));
            QCOMPARE(seen.buttons.size(), 3);
            QVERIFY(seen.buttons.contains(QStringLiteral("升级IDE")));
            QVERIFY(seen.buttons.contains(QStringLiteral("升级主板固件")));
        }
        QVERIFY(seen.buttons.contains(cancel));
        QCOMPARE(int(seen.icon), int(QMessageBox::Information));
        QVERIFY(seen.parent == nullptr);
        QVERIFY(seen.modal);

        QCOMPARE(urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{opened});
        QCOMPARE(prompts.texts(ScriptedPrompts::Kind::Notice),
                 notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(prompts.asked.size(), notice.isEmpty() ? 0 : 1);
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
        micropythongui w(&prompts);
        QList<QUrl> urls;
        w.setBrowserLauncher([&](const QUrl& url) { urls << url; });

        QTemporaryDir other;
        const QString odd = other.filePath(QStringLiteral("课程 资料#1"));
        QVERIFY(QDir().mkpath(odd));
        QVERIFY(QDir::setCurrent(odd));
        SeenBox seen;
        answerNextBox(QStringLiteral("本地离线教程"), &seen);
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
        SeenBox seen;
        answerNextBox(standardLabel(QMessageBox::Ok), &seen);
        w.actionabout->trigger();
        QVERIFY(!QApplication::activeModalWidget());

        QCOMPARE(seen.title, QStringLiteral("关于"));
        const QStringList lines = seen.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), BuildSettings::makerName());
        QCOMPARE(lines.at(1), BuildSettings::makerSite());
        QCOMPARE(lines.at(2), QStringLiteral("Version:1.68V"));
        QCOMPARE(seen.buttons.size(), 1);
        QVERIFY(seen.parent == &w);
        QVERIFY(prompts.asked.isEmpty());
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
