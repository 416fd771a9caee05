#include "virtualcarwindow.h"

#include "guardedpage.h"

#include <QVBoxLayout>
#include <QWebEngineView>

VirtualCarWindow::VirtualCarWindow(const QUrl& page) : QWidget(nullptr), m_page(page) {
    setObjectName(QStringLiteral("virtualcar"));
    setWindowTitle(QStringLiteral("虚拟小车"));
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_view->setPage(new GuardedPage({page}, m_view));
    m_view->setAcceptDrops(false);
    layout->addWidget(m_view);
}

void VirtualCarWindow::open(bool activate) {
    // The page keeps its link to the car while the window is hidden, so it is loaded once.
    if (!m_loaded) {
        m_view->load(m_page);
        m_loaded = true;
    }
    show();
    if (activate) {
        raise();
        activateWindow();
    }
}
