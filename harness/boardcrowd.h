#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QProcess;

// A class of virtual boards on a network of their own, for tests and benchmarks of many boards.
// Each board is a virtual-board process in a network namespace of its own at 192.168.<net>.<10+i>,
// paced as an ESP8266, serving WebREPL on 8266 and discovery on 10086 like a board; their wires
// join a bridge in the caller's namespace, where the caller has 192.168.<net>.1/24. So the program
// finds them by its own discovery and connects to them at their addresses. The caller must first
// have moved into a network namespace of its own (enterOwnNetwork), so that nothing of this touches
// the machine's network; it needs root.
class BoardCrowd final {
public:
    enum class Firmware {
        Current,      // the tree's firmware, as an upgrade leaves it
        Older,        // the tree's firmware with an older version, each file marked as old
        BeforeStatus, // older still: answers only "scanesp8266" (no version, no status answer)
    };
    struct Spec {
        QString name;
        Firmware firmware = Firmware::Older;
    };
    struct Board {
        QString name;
        QString address; // dotted, 192.168.<net>.<10+i>
        QString folder;  // the board's files
        QString version; // the firmware version it started with; empty for BeforeStatus
        Firmware firmware = Firmware::Older;
    };

    // Moves this process into a network namespace of its own with loopback up. Call it first thing
    // in main(), before any thread starts (threads started before stay where they were). Empty when
    // done, else why it could not be done (not root, say).
    static QString enterOwnNetwork();

    explicit BoardCrowd(int network = 77);
    ~BoardCrowd();
    BoardCrowd(const BoardCrowd&) = delete;
    BoardCrowd& operator=(const BoardCrowd&) = delete;

    // Starts one board per spec (at most 200) with these virtual-board options besides its own;
    // false (with error()) when the network could not be made or a board did not come up.
    bool start(const QList<Spec>& specs, int timeoutMs = 180000, const QStringList& options = {});
    // N boards named 旧车1, 旧车2, ... with one firmware.
    bool start(int count, Firmware firmware = Firmware::Older, int timeoutMs = 180000);
    QString error() const { return m_error; }
    const QList<Board>& boards() const { return m_boards; }
    QString hostAddress() const;
    // The version the Older firmware states, older than the tree's.
    static QString olderVersion();
    // The file the Older and BeforeStatus firmware have where the tree's has `name`; empty for a
    // file they lack.
    static QByteArray olderFile(const QString& name, Firmware firmware);

    // Everything board i printed after its READY line (pin changes, WebREPL sessions, ...).
    QByteArray log(int i);
    // The resident memory of all the boards' processes together, in KiB.
    qint64 memoryKiB() const;
    // Ends every board and removes the network (the folders stay until this goes).
    void stop();

private:
    bool makeNetwork(int count);
    QString namespaceOf(int i) const;

    const int m_network;
    const qint64 m_pid;
    QTemporaryDir m_dir;
    QList<Board> m_boards;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QList<QByteArray> m_logs;
    QStringList m_namespaces;
    bool m_bridge = false;
    QString m_error;
};
