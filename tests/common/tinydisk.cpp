/*
 * Makes tmpfs mounts for tests inside a private mount namespace. enterPrivateMountNamespace leaves
 * in g_namespaceError the reason no namespace exists, or clears it once one does. Each Mount then
 * either carries that reason as its error or mounts, and its destructor detaches only a mount that
 * succeeded, so the namespace call has to come first.
 */
#include "tinydisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
// Holds a reason until enterPrivateMountNamespace succeeds, so a Mount made without that call
// reports an error instead of mounting where the whole machine sees it.
QString g_namespaceError = QStringLiteral("no private mount namespace was made");
} // namespace

void TinyDisk::enterPrivateMountNamespace() {
    if (geteuid() != 0) {
        g_namespaceError = QStringLiteral("mounting a tmpfs needs root");
        return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        g_namespaceError =
            QStringLiteral("unshare(CLONE_NEWNS): %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_namespaceError =
            QStringLiteral("making / private: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    g_namespaceError.clear();
}

namespace {
QString mountTmpfs(const QString& dir, const QString& options) {
    if (!g_namespaceError.isEmpty())
        return g_namespaceError;
    // The options reach the kernel as Latin-1 text such as "size=64k"; on failure the returned
    // text names them and errno's message.
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.toLatin1().constData()) != 0)
        return QStringLiteral("mount tmpfs %1: %2").arg(options, QString::fromLocal8Bit(strerror(errno)));
    return QString();
}
} // namespace

TinyDisk::Mount::Mount(const QString& dir, const QString& options)
    : error(mountTmpfs(dir, options)), m_dir(dir) {}

TinyDisk::Mount::~Mount() {
    // The folder can then be removed with the rest of the test's temporary folder.
    if (error.isEmpty())
        ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
}
