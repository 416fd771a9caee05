#include "guardedpage.h"

#include "pageurls.h"

#include <QWebEngineProfile>

#include <algorithm>

GuardedPage::GuardedPage(QList<QUrl> allowed, QObject* parent)
    : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent), m_allowed(std::move(allowed)) {}

bool GuardedPage::isAllowed(const QUrl& url) const {
    return std::any_of(m_allowed.cbegin(), m_allowed.cend(),
                       [&url](const QUrl& page) { return PageUrls::samePage(url, page); });
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Frames inside our own pages (none today) may not load anything else either.
    Q_UNUSED(isMainFrame)
    // The program's own loads are the only way a view changes: going back or forward would bring up
    // a page that the program's state does not describe (the other editor mode), and a reload drops
    // the unsaved text or the open link behind the window's back.
    const bool allowed = type != NavigationTypeBackForward && type != NavigationTypeReload && isAllowed(url);
    if (!allowed)
        emit navigationRefused(url);
    return allowed;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) {
    return nullptr;
}
