#pragma once

#include <QString>
#include <QStringList>

// Where the data beside the program (the page folders, `image`, `firmware`, `doc`) is found. Three
// folders are looked in, in this order: the working directory, where the program has always looked
// (so a run folder or a teacher's own copy there wins); the program's own folder (a run folder
// started from elsewhere); and the data folder of an installed program, named relative to the
// program so that an installation unpacked under any prefix finds its own data. A launcher starts
// the program in the home folder, which has none of it.
namespace DataFolders {

// The three folders, absolute, in the order they are looked in (the last two only while an
// application object exists).
QStringList searchPath();

// The absolute path of the first existing file or folder with this relative path along the
// folders; when none has it, the path below the first folder, so that whatever fails names the
// place looked in first.
QString locate(const QString& relativePath, const QStringList& folders);
QString locate(const QString& relativePath);

} // namespace DataFolders
