/*
 * Picks and remembers the folder file dialogs start in, kept under one key in the program's
 * settings file. startFolder() uses the stored folder only while it is still a folder and not the
 * program's own. Otherwise it falls back to pupilFolder(), which is made under the documents
 * folder, or home when there is none. remember() stores a chosen file's folder under the same
 * rule.
 */
#include "projectfolder.h"

#include "settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kLastFolderKey = QStringLiteral("files/lastFolder");

// The program's folder, or a run folder with its pages in it.
bool isProgramFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Without an application object the program's folder is unknown, so only the pages check below
    // applies.
    if (QCoreApplication::instance() &&
        clean == QDir::cleanPath(QFileInfo(QCoreApplication::applicationDirPath()).absoluteFilePath()))
        return true;
    // A folder holding blockly_index counts too, so a run folder with the pages is never
    // remembered or offered.
    return QFileInfo::exists(QDir(clean).filePath(QStringLiteral("blockly_index")));
}

} // namespace

QString ProjectFolder::pupilFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    const QString folder = QDir(documents).filePath(QStringLiteral("小车程序"));
    // If it cannot be made, the dialog starts in the documents themselves.
    if (!QDir().mkpath(folder))
        return documents;
    return folder;
}

QString ProjectFolder::startFolder() {
    const QString last =
        QSettings(SettingsFile::path(), QSettings::IniFormat).value(kLastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir() && !isProgramFolder(last))
        return last;
    return pupilFolder();
}

QString ProjectFolder::resolve(const QString& chosen, const QString& start) {
    // The empty text (a cancelled dialog) and absolute paths come back unchanged.
    if (chosen.isEmpty() || !QFileInfo(chosen).isRelative())
        return chosen;
    return QDir(start).absoluteFilePath(chosen);
}

void ProjectFolder::remember(const QString& chosenFile) {
    const QString folder = QFileInfo(chosenFile).absolutePath();
    if (isProgramFolder(folder))
        return;
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    settings.setValue(kLastFolderKey, folder);
}
