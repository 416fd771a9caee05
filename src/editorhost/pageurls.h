#pragma once

#include "datafolders.h"

#include <QString>
#include <QUrl>

// The pages lie in data folders (DataFolders: beside the program, never the working directory). The
// web engine here takes a file URL's path as absolute, so the URL is built from the folder's
// absolute path.
namespace PageUrls {

inline QUrl fromDataFolders(const QString& relativePath) {
    return QUrl::fromLocalFile(DataFolders::locate(relativePath));
}
inline QUrl blockPage() {
    return fromDataFolders(QStringLiteral("blockly_index/blockly2python.html"));
}
inline QUrl editorPage() {
    return fromDataFolders(QStringLiteral("editor/editor.html"));
}
inline QUrl replPage() {
    return fromDataFolders(QStringLiteral("webrepl/webrepl.html"));
}
inline QUrl carPage() {
    return fromDataFolders(QStringLiteral("virtualcar/virtualcar.html"));
}

// A page stays the same page whatever query or fragment its address carries.
inline bool samePage(const QUrl& a, const QUrl& b) {
    const auto bare = QUrl::RemoveFragment | QUrl::RemoveQuery;
    return a.adjusted(bare) == b.adjusted(bare);
}

} // namespace PageUrls
