#pragma once

#include <QString>

// Whole-file text reads and writes. Project files use the system's text encoding; firmware files
// are UTF-8. Reads hand on plain line feeds; a write replaces the file in one step, so a failure in
// the middle never leaves a cut file. Failures come back as a Chinese sentence for the user.
namespace TextFiles {

struct Result {
    bool ok = false;
    QString text;  // what was read
    QString error; // why not, for the user
};

Result readLocal(const QString& path);
Result readUtf8(const QString& path);
Result writeLocal(const QString& path, const QString& text);

} // namespace TextFiles
