#pragma once

#include <QString>

// The user's home, documents and settings as the program finds them, moved into a temporary folder
// of the test process, so that no test writes into the real user's documents or settings. Each
// call starts them afresh (no pupil's folder yet, nothing remembered) and returns the home. The
// web engine's data and cache stay where they were: the engine takes their place once per process.
namespace UserFolders {
QString useFreshHome();
} // namespace UserFolders
