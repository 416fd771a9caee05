/*
 * Tracks the set of processes descended from one root pid by scanning /proc, and sums their
 * resident memory, proportional memory and CPU time. refresh lists the numeric entries of /proc,
 * reads the parent of each pid not yet classified, adopts those whose parent is already a member,
 * and keeps the rest in m_others so their stat files are not read again. Pids no longer listed are
 * dropped from both sets. The sum methods read per-process files for the current members only, so
 * callers refresh before summing.
 */
#include "proctree.h"

#include <QVector>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {

// The parent pid from /proc/<pid>/stat; the command name before it may hold spaces and
// parentheses, so the fields are read after the last ')'.
pid_t parentOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char buf[1024];
    // One byte less than the buffer is read, leaving room for the terminating NUL.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    int ppid = -1;
    // After ')' the stat line has the state character and then the parent pid.
    if (!close || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2)
        return -1;
    return pid_t(ppid);
}

// User and system time in clock ticks, fields 14 and 15 of /proc/<pid>/stat.
long long cpuTicks(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    unsigned long long user = 0, system = 0;
    // Skips the state, ppid, pgrp, session, tty, tpgid, flags and the four fault counters (fields
    // 3 to 13), then reads utime and stime.
    if (!close ||
        std::sscanf(close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return (long long)(user + system);
}

qint64 residentBytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    long size = 0;
    long resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2)
        return -1;
    // The second field of statm is the resident page count; for example, 1000 pages times a
    // 4096-byte page gives 4096000 bytes.
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

qint64 proportionalBytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char line[256];
    qint64 kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long v = 0;
        // The first line that matches "Pss:" gives the value in kB; "Pss_Anon:" and similar lines
        // fail the literal colon and are skipped.
        if (std::sscanf(line, "Pss: %lld kB", &v) == 1) {
            kib = v;
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

} // namespace

ProcessTree::ProcessTree(pid_t root) {
    // The root is a member from the start, so its parent is never read.
    m_members.insert(root);
}

void ProcessTree::refresh() {
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    QSet<pid_t> present;
    QVector<QPair<pid_t, pid_t>> fresh; // (pid, parent) not seen before
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        present.insert(pid_t(pid));
        // Pids already classified are skipped, so each pid's parent is read at most once while it
        // lives.
        if (m_members.contains(pid_t(pid)) || m_others.contains(pid_t(pid)))
            continue;
        const pid_t parent = parentOf(pid_t(pid));
        if (parent >= 0)
            fresh.append({pid_t(pid), parent});
    }
    closedir(proc);

    // A new child and its own new children may come in any order of the listing.
    bool grew = true;
    // Repeats until no change, since the listing order is arbitrary. Example: grandchild 300
    // (parent 200) is listed before child 200 (parent root 100). The first pass skips 300 and
    // adopts 200, the second adopts 300, and the third changes nothing.
    while (grew) {
        grew = false;
        for (auto it = fresh.begin(); it != fresh.end();) {
            if (m_members.contains(it->second)) {
                m_members.insert(it->first);
                it = fresh.erase(it);
                grew = true;
            } else {
                ++it;
            }
        }
    }
    // Fresh pids whose parent is not a member are remembered as outsiders and never reconsidered
    // while they stay listed.
    for (const auto& p : fresh)
        m_others.insert(p.first);

    for (auto it = m_members.begin(); it != m_members.end();)
        it = present.contains(*it) ? std::next(it) : m_members.erase(it);
    for (auto it = m_others.begin(); it != m_others.end();)
        it = present.contains(*it) ? std::next(it) : m_others.erase(it);
}

qint64 ProcessTree::rssBytes() {
    qint64 sum = 0;
    // Processes that have vanished or are unreadable return -1 and are left out of the sum.
    for (const pid_t pid : qAsConst(m_members)) {
        const qint64 b = residentBytes(pid);
        if (b > 0)
            sum += b;
    }
    return sum;
}

qint64 ProcessTree::pssBytes() {
    qint64 sum = 0;
    for (const pid_t pid : qAsConst(m_members)) {
        const qint64 b = proportionalBytes(pid);
        if (b > 0)
            sum += b;
    }
    return sum;
}

double ProcessTree::cpuSeconds() {
    long long ticks = 0;
    for (const pid_t pid : qAsConst(m_members)) {
        const long long t = cpuTicks(pid);
        if (t > 0)
            ticks += t;
    }
    // Ticks are converted with the clock-tick rate; for example, 250 ticks at 100 per second gives
    // 2.5 s.
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}
