/*
 * Shows the local tutorial in a web view with a window of its own, and keeps outside addresses out
 * of it. TutorialPage lets local files, data URLs and subframes load; for anything else it refuses
 * the navigation and hands a clicked link to openExternal. A link that asks for a new window gets
 * an OutgoingPage instead, which hands out its first main-frame address and then deletes itself.
 * The context menu is replaced with back, forward, copy and select all.
 */
#include "tutorialwindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineHistory>
#include <QWebEnginePage>

namespace {

// Follows links within the local files; anything else is handed out instead of shown here.
class TutorialPage final : public QWebEnginePage {
public:
    TutorialPage(std::function<void(const QUrl&)> openExternal, QObject* parent)
        : QWebEnginePage(parent), m_openExternal(std::move(openExternal)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // Main-frame redirects or script navigations to a web address are refused without being
        // handed out. Only a clicked link goes to openExternal, and in every case the view stays
        // on the tutorial.
        if (url.isLocalFile() || url.scheme() == QLatin1String("data") || !isMainFrame)
            return true;
        if (type == NavigationTypeLinkClicked && m_openExternal)
            m_openExternal(url);
        return false;
    }

    // A link that asks for a window of its own: its address goes out like any other.
    QWebEnginePage* createWindow(WebWindowType) override;

private:
    std::function<void(const QUrl&)> m_openExternal;
};

// Stands in for the window a link asked for: hands its first address out and goes.
class OutgoingPage final : public QWebEnginePage {
public:
    OutgoingPage(std::function<void(const QUrl&)> openExternal, QObject* parent)
        : QWebEnginePage(parent), m_openExternal(std::move(openExternal)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame) {
            if (url.isLocalFile() || !m_openExternal)
                return false;
            m_openExternal(url);
            // Without this, the page would live on as a child of the TutorialPage until the window
            // goes.
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl&)> m_openExternal;
};

QWebEnginePage* TutorialPage::createWindow(WebWindowType) {
    return new OutgoingPage(m_openExternal, this);
}

} // namespace

TutorialWindow::TutorialWindow(std::function<void(const QUrl&)> openExternal, QWidget* parent)
    : QWebEngineView(parent) {
    setObjectName(QStringLiteral("tutorialWindow"));
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("教程"));
    setPage(new TutorialPage(std::move(openExternal), this));
    resize(1000, 760);
}

void TutorialWindow::showTutorial(const QUrl& file) {
    // The fragment is dropped before comparing, so a reader who followed an in-page anchor (the
    // view at file.html#part) is not sent back to the top by a reload.
    if (url().adjusted(QUrl::RemoveFragment) != file)
        load(file);
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TutorialWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const auto add = [&](const QString& text, QWebEnginePage::WebAction action, bool enabled) {
        menu.addAction(text, this, [this, action] { triggerPageAction(action); })->setEnabled(enabled);
    };
    add(QStringLiteral("后退"), QWebEnginePage::Back, history()->canGoBack());
    add(QStringLiteral("前进"), QWebEnginePage::Forward, history()->canGoForward());
    menu.addSeparator();
    add(QStringLiteral("复制"), QWebEnginePage::Copy, hasSelection());
    add(QStringLiteral("全选"), QWebEnginePage::SelectAll, true);
    menu.exec(event->globalPos());
}
