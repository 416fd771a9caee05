#pragma once

#include <QString>

// The program's own small settings file: what it keeps between runs (the folder last used, how
// the window divides its height) lives there and nowhere else.
namespace SettingsFile {

// A file of its own under the user's settings folder, found afresh each time (the folder can only
// change between runs, and tests move it).
QString path();

} // namespace SettingsFile
