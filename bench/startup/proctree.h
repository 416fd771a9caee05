#pragma once

#include <QSet>

#include <sys/types.h>

// A process and all its descendants (the web engine's zygote, renderer and utility processes),
// followed through the parent links in /proc. Descendants are still counted after the root has
// exited and they were handed to another parent.
class ProcessTree {
public:
    explicit ProcessTree(pid_t root);

    // Adds the processes started since the last call whose parent is in the tree; forgets the
    // ones that have gone.
    void refresh();

    // Sum of the resident sets of the members (shared pages are counted once per process).
    qint64 rssBytes();
    // Sum of the proportional sets (shared pages split between their users); slower to read.
    qint64 pssBytes();
    // Processor time (user and system) the members have used so far, in seconds; unlike the time
    // on the clock, it hardly moves with other work on the machine.
    double cpuSeconds();

    const QSet<pid_t>& members() const { return m_members; }

private:
    QSet<pid_t> m_members;
    // Processes seen that are not ours; re-examined only if their pid disappears and comes back.
    QSet<pid_t> m_others;
};
