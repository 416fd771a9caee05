/*
 * Decides where and how large a window opens on a screen, and keeps a toolbar's button style
 * matched to its width. placement() compares the framed preferred size with the free area.
 * ToolBarFit filters its toolbar's events and calls refit(), which uses besideWidth() to get the
 * width needed with texts beside the icons, then switches to texts under the icons when the bar is
 * narrower.
 */
#include "windowfit.h"

#include <QEvent>
#include <QLayout>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolBar>

namespace WindowFit {

Placement placement(const QSize& preferred, const QRect& available, const QMargins& frame) {
    const QSize framed = preferred.grownBy(frame);
    Placement p;
    if (framed.width() <= available.width() && framed.height() <= available.height()) {
        p.size = preferred;
        p.frameGeometry = QRect(QPoint(), framed);
        p.frameGeometry.moveCenter(available.center());
        return p;
    }
    // Example: 1280 x 900 with expectedFrame() frames to 1296 x 939; a free area of 1366 x 728
    // cannot hold that, so the frame fills the area and the size becomes 1350 x 689, never below 1
    // x 1.
    p.frameGeometry = available;
    p.size = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    p.maximized = true;
    return p;
}

QMargins expectedFrame() {
    return QMargins(8, 31, 8, 8);
}

} // namespace WindowFit

// Parented to the bar, so it is deleted with it.
ToolBarFit::ToolBarFit(QToolBar* bar) : QObject(bar), m_bar(bar) {
    m_bar->installEventFilter(this);
}

bool ToolBarFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bar) {
        switch (event->type()) {
        case QEvent::Resize:
            refit();
            break;
        // A new button, or a longer text ("运行" becomes "断开运行"): measured once the toolbar has
        // updated its buttons.
        case QEvent::ActionAdded:
        case QEvent::ActionRemoved:
        case QEvent::ActionChanged:
            // Several action events in one pass post a single refit, which runs after the toolbar
            // has updated its buttons.
            if (!m_refitPosted) {
                m_refitPosted = true;
                QTimer::singleShot(0, this, [this] {
                    m_refitPosted = false;
                    refit();
                });
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ToolBarFit::refit() {
    if (m_refitting)
        return;
    // A style change here or in besideWidth can resize the bar and re-enter through Resize; the
    // flag, restored on return, stops that recursion.
    const QScopedValueRollback<bool> guard(m_refitting, true);
    const Qt::ToolButtonStyle style =
        besideWidth() <= m_bar->width() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon;
    if (m_bar->toolButtonStyle() != style)
        m_bar->setToolButtonStyle(style);
}

int ToolBarFit::besideWidth() {
    // The toolbar's own layout measures the buttons, in the style asked about.
    const Qt::ToolButtonStyle was = m_bar->toolButtonStyle();
    if (was != Qt::ToolButtonTextBesideIcon)
        m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Forces sizeHint to measure the style just set instead of the previous layout.
    m_bar->layout()->invalidate();
    const int width = m_bar->sizeHint().width();
    if (was != Qt::ToolButtonTextBesideIcon) {
        m_bar->setToolButtonStyle(was);
        m_bar->layout()->invalidate();
    }
    return width;
}
