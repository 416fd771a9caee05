// What the window offers besides its toolbar commands: the web views' own context menus, the
// navigations they could start, and the window's own menu. The views show only what the program
// loads into them, so a right click offers editing where one can type and nothing else, and going
// back, forward or reloading never changes a page behind the program's back. Real window, real
// pages, real mouse clicks into the engine.

#include "guardedpage.h"
#include "micropythongui.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

const int kWait = 30000;

QVariant js(QWebEngineView* view, const QString& script) {
    auto out = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [out](const QVariant& v) { *out = v; });
    if (!QTest::qWaitFor([&] { return out->has_value(); }, kWait)) {
        qWarning("no answer from the page for %s", qPrintable(script));
        return QVariant();
    }
    return **out;
}

// The name of a page's standard action, or the entry's own text for anything else.
QString entryName(QAction* action, QWebEnginePage* page) {
    const QMetaEnum actions = QMetaEnum::fromType<QWebEnginePage::WebAction>();
    for (int i = 0; i < actions.keyCount(); ++i) {
        const auto which = QWebEnginePage::WebAction(actions.value(i));
        if (which >= 0 && which < QWebEnginePage::WebActionCount && page->action(which) == action)
            return QString::fromLatin1(actions.key(i));
    }
    return action->text();
}

QMenu* openMenu(QWidget* owner) {
    for (QMenu* menu : owner->findChildren<QMenu*>())
        if (menu->isVisible())
            return menu;
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

} // namespace

class tst_viewmenus : public QObject {
    Q_OBJECT

    ScriptedPrompts m_prompts;
    std::unique_ptr<micropythongui> m_w;

    // Right-clicks the middle of the first element that matches, as the user would; the entries of
    // the menu that opens, or nothing when none did.
    std::optional<QStringList> rightClick(QWebEngineView* view, const QString& selector) {
        const QVariantList at =
            js(view, QStringLiteral("(() => { const r = document.querySelector(%1).getBoundingClientRect();"
                                    "  return [Math.round(r.left + Math.min(r.width / 2, 40)),"
                                    "          Math.round(r.top + Math.min(r.height / 2, 40))]; })()")
                         .arg(QLatin1Char('\'') + selector + QLatin1Char('\'')))
                .toList();
        if (at.size() != 2) {
            qWarning("no element %s in the page", qPrintable(selector));
            return QStringList{QStringLiteral("<no element>")};
        }
        const QPoint point(at.at(0).toInt(), at.at(1).toInt());
        // The engine answers a right click with a context menu request, which the view turns into a
        // menu or, in place of one with nothing to offer, into nothing; the page's own contextmenu
        // event tells that the engine has handled the click either way.
        js(view,
           QStringLiteral("window.__menus = 0;"
                          "document.addEventListener('contextmenu', () => { window.__menus++; }, true);"));
        QWidget* target = view->focusProxy();
        QTest::mouseMove(target, point);
        QTest::mousePress(target, Qt::RightButton, {}, point);
        QTest::mouseRelease(target, Qt::RightButton, {}, point);
        if (!QTest::qWaitFor(
                [&] { return openMenu(view) || js(view, QStringLiteral("window.__menus")).toInt() > 0; },
                kWait)) {
            qWarning("the right click did not reach the page");
            return QStringList{QStringLiteral("<no click>")};
        }
        // The request reaches the view after the page's event: one more round trip through the engine.
        js(view, QStringLiteral("0"));
        QCoreApplication::processEvents();
        QMenu* menu = openMenu(view);
        if (!menu)
            return std::nullopt;
        QStringList entries;
        for (QAction* action : menu->actions())
            if (action->isVisible())
                entries << (action->isSeparator() ? QStringLiteral("-") : entryName(action, view->page()));
        menu->close();
        if (!QTest::qWaitFor([&] { return !openMenu(view); }, kWait))
            qWarning("the menu did not close");
        return entries;
    }

    void toPythonMode() {
        if (m_w->codemode)
            return;
        m_prompts.handler = [](const ScriptedPrompts::Asked&) {
            return ScriptedPrompts::Reply{true, {}, {}};
        };
        m_w->pythoncode();
        m_prompts.handler = {};
        QTRY_VERIFY_WITH_TIMEOUT(m_w->codemode, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("typeof editorgetcode")).toString() ==
                                     QLatin1String("function"),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            js(m_w->browser, QStringLiteral("!!document.querySelector('.cm-gutters')")).toBool(), kWait);
    }

private slots:
    void initTestCase() {
        registerIconResources();
        quietenBridgeWarnings();
        m_w = std::make_unique<micropythongui>(&m_prompts);
        m_w->show();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->loadf && m_w->bloadf, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("typeof Code === 'object'")).toBool(),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            js(m_w->browser2, QStringLiteral("typeof window.__terminalText")).toString() ==
                QLatin1String("function"),
            kWait);
    }

    // Every command is on the toolbar: nothing may hide it.
    void toolbarCannotBeHidden() {
        QVERIFY(m_w->toolBar->isVisible());
        QAction* toggle = m_w->toolBar->toggleViewAction();
        QVERIFY(!toggle->isVisible());
        QVERIFY(!toggle->isEnabled());

        // The window's own menu (a right click on the toolbar or the status bar) does not open.
        QMenu* menu = m_w->createPopupMenu();
        QStringList entries;
        if (menu)
            for (QAction* action : menu->actions())
                entries << action->text();
        delete menu;
        QCOMPARE(entries, QStringList());
        for (QWidget* place :
             {static_cast<QWidget*>(m_w->toolBar), static_cast<QWidget*>(m_w->Ui_MainWindow::statusBar)}) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), place->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(place, &event);
            QCoreApplication::processEvents();
            QVERIFY(!QApplication::activePopupWidget());
        }
        QVERIFY(m_w->toolBar->isVisible());
    }

    // A right click where one cannot type offers nothing; in the editor's text it offers editing only.
    void contextMenus_data() {
        QTest::addColumn<bool>("pythonMode");
        QTest::addColumn<bool>("replView");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QStringList>("entries"); // empty: no menu at all
        QTest::newRow("block page, Python panel") << false << false << "#codePane" << QStringList();
        QTest::newRow("block page, title of the Python panel")
            << false << false << ".pane-title" << QStringList();
        QTest::newRow("REPL page, status line") << false << true << "#status" << QStringList();
        QTest::newRow("editor, line numbers") << true << false << ".cm-gutters" << QStringList();
        QTest::newRow("editor, text")
            << true << false << ".cm-content"
            << QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "PasteAndMatchStyle", "SelectAll"};
    }
    void contextMenus() {
        QFETCH(bool, pythonMode);
        QFETCH(bool, replView);
        QFETCH(QString, selector);
        QFETCH(QStringList, entries);
        if (pythonMode)
            toPythonMode();
        QVERIFY(m_w->codemode == pythonMode);
        const std::optional<QStringList> menu = rightClick(replView ? m_w->browser2 : m_w->browser, selector);
        if (entries.isEmpty()) {
            QVERIFY2(!menu, qPrintable(menu ? menu->join(QLatin1Char(',')) : QString()));
            return;
        }
        QVERIFY(menu);
        // The engine decides which editing entries apply; none of the others may be there.
        for (const QString& entry : *menu)
            QVERIFY2(entries.contains(entry), qPrintable(menu->join(QLatin1Char(','))));
        for (const char* needed : {"Cut", "Copy", "Paste", "SelectAll"})
            QVERIFY2(menu->contains(QLatin1String(needed)), qPrintable(menu->join(QLatin1Char(','))));
        // In Chinese, like every other text of the program.
        QWebEnginePage* page = m_w->browser->page();
        QCOMPARE(page->action(QWebEnginePage::Cut)->text(), QStringLiteral("剪切"));
        QCOMPARE(page->action(QWebEnginePage::Copy)->text(), QStringLiteral("复制"));
        QCOMPARE(page->action(QWebEnginePage::Paste)->text(), QStringLiteral("粘贴"));
        QCOMPARE(page->action(QWebEnginePage::SelectAll)->text(), QStringLiteral("全选"));
    }

    // Back, Forward and Reload, however they are asked for, leave each view as the program left it:
    // the unsaved text of the editor, the REPL page with its link.
    void navigationsAreRefused_data() {
        QTest::addColumn<bool>("replView");
        QTest::addColumn<int>("action");
        QTest::newRow("editor, back to the block page") << false << int(QWebEnginePage::Back);
        QTest::newRow("editor, reload") << false << int(QWebEnginePage::Reload);
        QTest::newRow("editor, reload bypassing the cache")
            << false << int(QWebEnginePage::ReloadAndBypassCache);
        QTest::newRow("REPL page, reload") << true << int(QWebEnginePage::Reload);
    }
    void navigationsAreRefused() {
        QFETCH(bool, replView);
        QFETCH(int, action);
        toPythonMode();
        QWebEngineView* view = replView ? m_w->browser2 : m_w->browser;
        const QUrl url = view->url();
        m_w->myObj1->setstr(QStringLiteral("print(1)\n"));
        m_w->upperChannel()->call(QStringLiteral("editorimportcode()"));
        QTRY_COMPARE_WITH_TIMEOUT(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(),
                                  QStringLiteral("print(1)\n"), kWait);
        js(view, QStringLiteral("window.__stillHere = true;"));
        const int asked = m_prompts.asked.size();

        auto* page = qobject_cast<GuardedPage*>(view->page());
        QVERIFY(page);
        QSignalSpy refused(page, &GuardedPage::navigationRefused);
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        view->page()->triggerAction(QWebEnginePage::WebAction(action));
        // The navigation is refused, or it goes ahead and its load ends.
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty() || !finished.isEmpty(), kWait);
        js(view, QStringLiteral("0"));
        QVERIFY2(finished.isEmpty() || !finished.first().first().toBool(), "the view loaded a page");
        QCOMPARE(refused.size(), 1);
        QVERIFY(js(view, QStringLiteral("window.__stillHere === true")).toBool());
        QCOMPARE(view->url(), url);
        QVERIFY(m_w->codemode);
        QCOMPARE(js(m_w->browser, QStringLiteral("editorgetcode()")).toString(),
                 QStringLiteral("print(1)\n"));
        // Nothing asked, nothing saved: the page never went anywhere.
        QCOMPARE(m_prompts.asked.size(), asked);
    }

    void cleanupTestCase() { m_w.reset(); }
};

QTEST_MAIN(tst_viewmenus)
#include "tst_viewmenus.moc"
