/*
 * Builds the ordered list of data folders and looks up a relative path along it. When no folder
 * has the path, the result falls back to the path under the first folder.
 */
#include "datafolders.h"

#include "installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace DataFolders {

QStringList searchPath() {
    QStringList folders;
    const QString chosen = qEnvironmentVariable(overrideVariable());
    if (!chosen.isEmpty())
        folders << QDir::cleanPath(QDir(chosen).absolutePath());
    // Without an application object the program's folder cannot be asked for, so only the override
    // folder can be listed.
    if (QCoreApplication::instance()) {
        const QDir program(QCoreApplication::applicationDirPath());
        folders << program.absolutePath()
                << QDir::cleanPath(program.absoluteFilePath(InstallLayout::dataFromProgram()));
    }
    return folders;
}

QString locate(const QString& relativePath, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).absoluteFilePath(relativePath);
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    if (folders.isEmpty())
        return QString();
    // For example, with folders /a and /b and neither holding doc, locate("doc", ...) gives
    // /a/doc.
    return QDir::cleanPath(QDir(folders.first()).absoluteFilePath(relativePath));
}

QString locate(const QString& relativePath) {
    return locate(relativePath, searchPath());
}

} // namespace DataFolders
