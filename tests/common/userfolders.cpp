/*
 * Moves HOME and XDG_CONFIG_HOME into one temporary folder per process on the first call, after
 * pinning the data and cache folders to the real home, and on every call empties its Documents and
 * .config folders before returning its path.
 */
#include "userfolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

QString UserFolders::useFreshHome() {
    // Static, so the environment moves only once while the folders are still cleared on each call.
    static bool moved = false;
    if (!moved) {
        // Pinned first, as they follow the home when unset.
        const QString realHome = QDir::homePath();
        if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
            qputenv("XDG_DATA_HOME", QFile::encodeName(realHome + QStringLiteral("/.local/share")));
        if (qEnvironmentVariableIsEmpty("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", QFile::encodeName(realHome + QStringLiteral("/.cache")));
    }
    // Removed when the process ends.
    static QTemporaryDir home;
    if (!moved) {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        moved = true;
    }
    QDir(home.path() + QStringLiteral("/Documents")).removeRecursively();
    QDir(home.path() + QStringLiteral("/.config")).removeRecursively();
    return home.path();
}
