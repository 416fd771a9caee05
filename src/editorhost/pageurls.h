#pragma once

#include <QDir>
#include <QString>
#include <QUrl>

// The pages lie in folders of the working directory. The web engine here takes a file URL's path
// as absolute, so the URL is built from the working directory's absolute path.
namespace PageUrls {

inline QUrl fromWorkingDir(const QString& relativePath) {
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(relativePath));
}
inline QUrl blockPage() {
    return fromWorkingDir(QStringLiteral("blockly_index/blockly2python.html"));
}
inline QUrl editorPage() {
    return fromWorkingDir(QStringLiteral("editor/editor.html"));
}
inline QUrl replPage() {
    return fromWorkingDir(QStringLiteral("webrepl/webrepl.html"));
}

// A page stays the same page whatever query or fragment its address carries.
inline bool samePage(const QUrl& a, const QUrl& b) {
    const auto bare = QUrl::RemoveFragment | QUrl::RemoveQuery;
    return a.adjusted(bare) == b.adjusted(bare);
}

} // namespace PageUrls
