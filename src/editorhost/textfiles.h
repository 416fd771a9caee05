#pragma once

#include <QString>

// Whole-file text reads and writes. Project files are written as UTF-8 without a byte order mark,
// whatever the system's encoding, so a pupil's Chinese comments survive any machine. They are read
// as UTF-8; a file that is not UTF-8 is read as GB18030, the encoding older Chinese Windows machines
// saved in, only when it reads as Chinese text in it. A file that is nearly UTF-8 (a few stray bytes)
// or that says it is UTF-8 (a byte order mark) is not taken as anything else: it is refused, since
// reading it wrongly and saving it would garble it. Firmware files are UTF-8. Reads hand on plain
// line feeds. A write replaces the file in one step, or, where that cannot be done, writes it in
// place and puts the old content back when the write fails: a failure never leaves a cut file.
// Failures come back as a Chinese sentence for the user.
namespace TextFiles {

// No program for the board comes near this; a bigger file is refused before it is read, so a
// wrong choice in the open dialog cannot stall the program, and a bigger text is not saved, so
// that every file saved can be opened again.
constexpr qint64 kMaxProjectFileBytes = 1024 * 1024;

struct Result {
    bool ok = false;
    QString text;        // what was read
    QString error;       // why not, for the user
    bool legacy = false; // read as GB18030: the next write turns it into UTF-8
};

Result readProject(const QString& path);
Result readUtf8(const QString& path);
Result writeProject(const QString& path, const QString& text);

} // namespace TextFiles
