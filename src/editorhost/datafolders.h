#pragma once

#include <QString>
#include <QStringList>

// Where the data beside the program (the page folders, `image`, `firmware`, `doc`) is found: in
// the program's own folder (the run folder), then in the data folder of an installed program, named
// relative to the program so that an installation unpacked under any prefix finds its own data.
// Never in the working directory: whatever folder the program is started from (a launcher starts it
// in the home folder) cannot put pages that get the bridge, or firmware for the board, in its way.
// A developer names another data folder explicitly with the environment variable XIAOCHE_DATA_DIR;
// it is looked in first.
namespace DataFolders {

// The environment variable that names a data folder looked in before the program's own.
inline const char* overrideVariable() {
    return "XIAOCHE_DATA_DIR";
}

// The folders, absolute, in the order they are looked in: the one XIAOCHE_DATA_DIR names (if set
// and not empty), then the program's folder and the installed data folder (these two only while an
// application object exists).
QStringList searchPath();

// The absolute path of the first existing file or folder with this relative path along the
// folders; when none has it, the path below the first folder, so that whatever fails names the
// place looked in first; with no folders at all, the empty text (never a path relative to the
// working directory).
QString locate(const QString& relativePath, const QStringList& folders);
QString locate(const QString& relativePath);

} // namespace DataFolders
