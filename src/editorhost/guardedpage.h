#pragma once

#include <QList>
#include <QUrl>
#include <QWebEnginePage>

// A page that shows only the program's own pages: links inside a page, dropped links and windows a
// page tries to open are refused, so no other content ever reaches a bridge. It never goes back,
// forward or reloads: only the program's own loads change what a view shows.
class GuardedPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedPage)

public:
    GuardedPage(QList<QUrl> allowed, QObject* parent);

    bool isAllowed(const QUrl& url) const;

signals:
    // A navigation that the page did not let happen (tests and diagnostics watch this).
    void navigationRefused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QList<QUrl> m_allowed;
};
