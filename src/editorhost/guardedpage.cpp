#include "guardedpage.h"

#include <QWebEngineProfile>

GuardedPage::GuardedPage(QList<QUrl> allowed, QObject* parent)
    : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent), m_allowed(std::move(allowed)) {}

bool GuardedPage::isAllowed(const QUrl& url) const {
    const QUrl bare = url.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery);
    return m_allowed.contains(bare);
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // Frames inside our own pages (none today) may not load anything else either.
    Q_UNUSED(isMainFrame)
    return isAllowed(url);
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) { return nullptr; }
