#pragma once

#include <vector>

class QApplication;

// Registers the compiled icon set; safe to call more than once.
void registerIconResources();

// Installs Qt's own Chinese translations (Debian's qttranslations5-l10n), whatever the user's
// locale, so the standard buttons of boxes and dialogs read 是, 否, 确定 and 取消. False when they
// are not installed: Qt's English labels stay.
bool installChineseTranslations(QApplication& app);

// Gives the application its style: Fusion with 50-pixel small icons, replacing whatever style
// Qt's own command-line options chose.
void setUpApplicationStyle(QApplication& app);

// The bridge publishes a widget, whose many properties have no change signal; the web channel warns
// about each of them on every page load. Those warnings say nothing here and are dropped; safe to
// call more than once.
void quietenBridgeWarnings();

// The process runs as the system's administrator (root), where the web engine cannot sandbox itself.
bool runsAsSystemAdministrator();

// The program's command line as the application object gets it: the given arguments, then the web
// engine switches the program adds, then a null pointer. Pass size() - 1 as the count. As root it
// also turns the web engine's sandbox off, which cannot run there.
std::vector<char*> programArguments(int argc, char* argv[]);
