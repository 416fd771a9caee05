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

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // Frames inside our own pages (none today) may not load anything else either.
    Q_UNUSED(isMainFrame)
    return isAllowed(url);
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) {
    return nullptr;
}
