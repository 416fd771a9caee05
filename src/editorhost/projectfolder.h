#pragma once

#include <QString>

// Where the file dialogs start: in the folder last used, remembered between runs, and before any
// was used in the pupil's own folder, 小车程序 in the user's documents, made on first use. Never in
// the program's own folder, among its pages and firmware.
namespace ProjectFolder {

// The pupil's own folder, made when missing.
QString pupilFolder();
// The folder the next file dialog starts in.
QString startFolder();
// The whole path of a name given without a folder: in the folder the dialog started in.
QString resolve(const QString& chosen, const QString& start);
// The chosen file's folder becomes the next start.
void remember(const QString& chosenFile);

} // namespace ProjectFolder
