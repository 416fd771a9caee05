#include "viewmenu.h"

#include <QAction>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <array>

namespace {

constexpr std::array<QWebEnginePage::WebAction, 8> kEditing = {
    QWebEnginePage::Undo,      QWebEnginePage::Redo,     QWebEnginePage::Cut,
    QWebEnginePage::Copy,      QWebEnginePage::Paste,    QWebEnginePage::PasteAndMatchStyle,
    QWebEnginePage::SelectAll, QWebEnginePage::Unselect,
};

bool isEditing(QAction* action, QWebEnginePage* page) {
    for (const QWebEnginePage::WebAction which : kEditing)
        if (page->action(which) == action)
            return true;
    return false;
}

} // namespace

bool ViewMenu::keepEditing(QMenu* menu, QWebEnginePage* page) {
    bool any = false;
    bool separatorDue = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            // One separator between two groups that stay, none at the ends.
            menu->removeAction(action);
            separatorDue = any;
            continue;
        }
        if (!isEditing(action, page)) {
            menu->removeAction(action);
            continue;
        }
        if (separatorDue) {
            menu->insertSeparator(action);
            separatorDue = false;
        }
        any = true;
    }
    return any;
}

void ViewMenu::install(QWebEngineView* view) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view](const QPoint& pos) {
        QMenu* menu = view->page()->createStandardContextMenu(); // deletes itself when closed
        if (!menu)
            return;
        if (!ViewMenu::keepEditing(menu, view->page())) {
            delete menu;
            return;
        }
        menu->popup(view->mapToGlobal(pos));
    });
}
