#pragma once

#include "boardprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The virtual board for one test or benchmark: on free loopback ports, its files in an empty folder
// of its own (which the board first fills with the firmware files, as a freshly flashed board has
// them), removed with it.
class FreshBoard final {
public:
    FreshBoard() = default;
    Q_DISABLE_COPY_MOVE(FreshBoard)

    // Starts the board with these options besides its ports and folder; false (with error()) when it
    // did not come up.
    bool start(const QStringList& options = {});
    QString error() const;
    // Ends the board (its folder stays until this goes).
    void stop();

    QString url() const;
    // The car endpoint's port when started with --state-port, else 0.
    quint16 statePort() const;
    QString folder() const { return m_dir.path(); }
    // Everything the board printed after READY.
    QByteArray log();

    // A file on the board, as it lies in the folder ("<missing>" when there is none).
    QByteArray file(const QString& name) const;
    // Writes a file on the board behind its back; fatal when it cannot.
    void put(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<BoardProcess> m_process; // after the folder, so it stops before the folder goes
};
