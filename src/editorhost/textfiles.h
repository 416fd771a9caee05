#pragma once

#include <QString>

// Whole-file text reads and writes. Project files are written as UTF-8 without a byte order mark,
// whatever the system's encoding, so a pupil's Chinese comments survive any machine; they are read
// as UTF-8 (with or without the mark) and, failing that, as GB18030, the encoding older Chinese
// Windows machines saved them in. Firmware files are UTF-8. Reads hand on plain line feeds; a write
// replaces the file in one step, so a failure in the middle never leaves a cut file. Failures come
// back as a Chinese sentence for the user.
namespace TextFiles {

// No program for the board comes near this; a bigger file is refused before it is read, so a
// wrong choice in the open dialog cannot stall the program.
constexpr qint64 kMaxProjectFileBytes = 1024 * 1024;

struct Result {
    bool ok = false;
    QString text;  // what was read
    QString error; // why not, for the user
};

Result readProject(const QString& path);
Result readUtf8(const QString& path);
Result writeProject(const QString& path, const QString& text);

} // namespace TextFiles
