#pragma once

class QMenu;
class QWebEnginePage;
class QWebEngineView;

// The web views' own context menu, cut down to editing. The views show only what the program loads
// into them and never navigate on their own, so the engine's Back, Forward, Reload, Save page and
// View source have no place there; what stays is what edits or copies text where the page allows
// it. A place that offers none of that gets no menu at all.
namespace ViewMenu {

// Lets the view show the trimmed menu on a right click.
void install(QWebEngineView* view);
// Takes every action out of the menu that is not an editing one, and gives those that stay their
// Chinese text; false when none is left.
bool keepEditing(QMenu* menu, QWebEnginePage* page);

} // namespace ViewMenu
