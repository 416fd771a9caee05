#include "datafolders.h"

#include "installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace DataFolders {

QStringList searchPath() {
    QStringList folders{QDir::currentPath()};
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
    return QDir::cleanPath(QDir(folders.value(0, QDir::currentPath())).absoluteFilePath(relativePath));
}

QString locate(const QString& relativePath) {
    return locate(relativePath, searchPath());
}

} // namespace DataFolders
