#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QToolBar;

// The main window on small screens: school laptops have 1366 x 768 or 1024 x 768 pixels, less the
// taskbar, where the window's designed 1280 x 900 would put the terminal and the status bar below
// the screen's edge.
namespace WindowFit {

// Where a window that wants `preferred` (its frame excluded) opens on a screen whose free area is
// `available`, with `frame` around it: that size, centred, where the area holds it with its frame;
// otherwise filling the area, maximized. The two views share the height as always, so their
// proportions stay.
struct Placement {
    QRect frameGeometry; // the window with its frame
    QSize size;          // the window without its frame
    bool maximized = false;
};
Placement placement(const QSize& preferred, const QRect& available, const QMargins& frame);

// A usual title bar and border, for placing a window before it has a frame to measure.
QMargins expectedFrame();

} // namespace WindowFit

// Keeps the toolbar's texts beside the icons while they fit in its width and puts them under the
// icons when they do not, so that every button stays in view on a narrow screen. Whatever still
// does not fit goes behind the toolbar's extension button, as Qt does anyway.
class ToolBarFit final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolBarFit)

public:
    explicit ToolBarFit(QToolBar* bar);

    // Chooses the style for the toolbar's present width and actions.
    void refit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The width the toolbar needs to show every button with its text beside the icon.
    int besideWidth();

    QToolBar* m_bar;
    bool m_refitting = false;
    bool m_refitPosted = false;
};
