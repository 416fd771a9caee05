/*
 * Starts one board process with its ports given as 0 and its file system in a temporary folder,
 * and reads or writes that folder directly. Until start has made a process, each accessor returns
 * a default instead.
 */
#include "freshboard.h"

#include <QFile>

bool FreshBoard::start(const QStringList& options) {
    if (!m_dir.isValid())
        return false;
    // The fixed ports and folder come first, then the caller's options.
    m_process = std::make_unique<BoardProcess>(QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                           QStringLiteral("--udp-port"), QStringLiteral("0"),
                                                           QStringLiteral("--fs"), m_dir.path()} +
                                               options);
    return m_process->start();
}

void FreshBoard::stop() {
    if (m_process)
        m_process->stop();
}

QString FreshBoard::error() const {
    if (!m_dir.isValid())
        return QStringLiteral("no folder for the board: ") + m_dir.errorString();
    return m_process ? m_process->error() : QStringLiteral("the board was not started");
}

QString FreshBoard::url() const {
    // Without a process the URL names port 0.
    return QStringLiteral("ws://127.0.0.1:%1/").arg(m_process ? m_process->wsPort() : 0);
}

quint16 FreshBoard::statePort() const {
    return m_process ? m_process->statePort() : 0;
}

QByteArray FreshBoard::log() {
    return m_process ? m_process->log() : QByteArray();
}

QByteArray FreshBoard::file(const QString& name) const {
    QFile f(m_dir.filePath(name));
    // A file that cannot be opened reads as the marker text, not as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void FreshBoard::put(const QString& name, const QByteArray& bytes) const {
    QFile f(m_dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
}
