#include "viewmenu.h"

#include <QAction>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <array>

namespace {

struct EditingEntry {
    QWebEnginePage::WebAction action;
    const char* text; // the engine ships its entries in English only
};

const std::array<EditingEntry, 8> kEditing = {{
    {QWebEnginePage::Undo, "撤销"},
    {QWebEnginePage::Redo, "重做"},
    {QWebEnginePage::Cut, "剪切"},
    {QWebEnginePage::Copy, "复制"},
    {QWebEnginePage::Paste, "粘贴"},
    {QWebEnginePage::PasteAndMatchStyle, "粘贴为纯文本"},
    {QWebEnginePage::SelectAll, "全选"},
    {QWebEnginePage::Unselect, "取消选择"},
}};

// Whether the entry is an editing one; if so it is given its Chinese text.
bool keepAsEditing(QAction* action, QWebEnginePage* page) {
    for (const EditingEntry& entry : kEditing)
        if (page->action(entry.action) == action) {
            action->setText(QString::fromUtf8(entry.text));
            return true;
        }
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
        if (!keepAsEditing(action, page)) {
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
