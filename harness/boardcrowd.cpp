/*
 * Sets up a crowd of virtual boards on a private network and tears it down again. start() first
 * calls stop(), writes the three firmware variants into a temporary folder and builds a bridge
 * plus one network namespace per board with the ip tool. It then launches one node process per
 * namespace and waits until each prints its READY line. makeNetwork() records the namespaces and
 * the bridge before running any ip command, so stop() (also run by the destructor) removes a
 * partly built network too. enterOwnNetwork() must come before any of this, since the bridge is
 * created in whatever namespace the process is in.
 */
#include "boardcrowd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sched.h>
#include <unistd.h>

#ifndef REPO_ROOT
#error "REPO_ROOT must name the source tree"
#endif

namespace {

// Board addresses are 10+i in a /24, so 200 boards take .10 to .209 and stay below the broadcast
// address.
constexpr int kMostBoards = 200;
// Appended to every Older and BeforeStatus file except the generated fwversion.py, so those files
// differ from the tree's.
const QByteArray kOldMark = QByteArrayLiteral("\n# 旧版固件\n");

QString repoPath(const QString& relative) {
    return QStringLiteral(REPO_ROOT "/") + relative;
}

// Runs ip with these arguments and the given lines on its standard input; empty when it succeeded,
// else what it said.
QString runIp(const QStringList& arguments, const QByteArray& input = QByteArray()) {
    // Merged channels make readAll() below return ip's error text along with its normal output.
    QProcess ip;
    ip.setProcessChannelMode(QProcess::MergedChannels);
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForStarted(10000))
        return QStringLiteral("ip did not start: ") + ip.errorString();
    // Closing the write channel ends the input, so an `ip -batch -` run sees the end of its
    // command list and exits.
    ip.write(input);
    ip.closeWriteChannel();
    if (!ip.waitForFinished(60000) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
        return QStringLiteral("ip %1: %2")
            .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(ip.readAll()).trimmed());
    return QString();
}

// Finds the virtual board's entry script: a string "bin" in package.json, else the first value of
// a "bin" object, else "main". If the manifest is missing or has none of these, src/main.mjs is
// used.
QString boardEntry() {
    const QString dir = repoPath(QStringLiteral("virtualboard/"));
    QFile manifest(dir + QStringLiteral("package.json"));
    QString entry = QStringLiteral("src/main.mjs");
    if (manifest.open(QIODevice::ReadOnly)) {
        const QJsonObject pkg = QJsonDocument::fromJson(manifest.readAll()).object();
        const QJsonValue bin = pkg.value(QStringLiteral("bin"));
        if (bin.isString())
            entry = bin.toString();
        else if (bin.isObject() && !bin.toObject().isEmpty())
            entry = bin.toObject().begin().value().toString();
        else if (pkg.value(QStringLiteral("main")).isString())
            entry = pkg.value(QStringLiteral("main")).toString();
    }
    return dir + entry;
}

// An unreadable file and an empty one both give an empty array, and callers treat empty as "no
// such file".
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// BeforeStatus leaves the switch and falls through to the last return, as does any value outside
// the enum.
QString folderName(BoardCrowd::Firmware firmware) {
    switch (firmware) {
    case BoardCrowd::Firmware::Current:
        return QStringLiteral("firmware-current");
    case BoardCrowd::Firmware::Older:
        return QStringLiteral("firmware-older");
    case BoardCrowd::Firmware::BeforeStatus:
        break;
    }
    return QStringLiteral("firmware-before-status");
}

} // namespace

// Needs an effective uid of 0. After unshare the process has a fresh network stack whose loopback
// is down, so it is brought up with ip; the ip result is returned as this method's result.
QString BoardCrowd::enterOwnNetwork() {
    if (geteuid() != 0)
        return QStringLiteral("a network namespace of its own needs root");
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET) failed: ") + QString::fromLocal8Bit(strerror(errno));
    return runIp({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
}

// The pid goes into namespace names so that crowds in different processes with the same network
// number do not collide.
BoardCrowd::BoardCrowd(int network) : m_network(network), m_pid(QCoreApplication::applicationPid()) {}

BoardCrowd::~BoardCrowd() {
    stop();
}

QString BoardCrowd::hostAddress() const {
    return QStringLiteral("192.168.%1.1").arg(m_network);
}

QString BoardCrowd::olderVersion() {
    return QStringLiteral("2025.6.1");
}

// Current reads the tree's file as it is. Older gets a generated fwversion.py that states
// olderVersion(). BeforeStatus gets no fwversion.py at all and takes wifimgr.py from
// harness/oldfirmware. Every other file is the tree's file with kOldMark appended, or empty when
// the tree has no such file.
QByteArray BoardCrowd::olderFile(const QString& name, Firmware firmware) {
    if (firmware == Firmware::Current)
        return readFile(repoPath(QStringLiteral("firmware/") + name));
    if (name == QLatin1String("fwversion.py")) {
        if (firmware == Firmware::BeforeStatus)
            return QByteArray();
        return "# 旧版固件\nVERSION = \"" + olderVersion().toUtf8() + "\"\n";
    }
    if (name == QLatin1String("wifimgr.py") && firmware == Firmware::BeforeStatus)
        return readFile(repoPath(QStringLiteral("harness/oldfirmware/wifimgr.py"))) + kOldMark;
    const QByteArray now = readFile(repoPath(QStringLiteral("firmware/") + name));
    return now.isEmpty() ? now : now + kOldMark;
}

// For pid 4321, network 77 and board 3 this gives "crowd4321-77-3".
QString BoardCrowd::namespaceOf(int i) const {
    return QStringLiteral("crowd%1-%2-%3").arg(m_pid).arg(m_network).arg(i);
}

// Host-side commands go through one ip batch run. For network 77, board 3 is the namespace plus a
// veth pair: the near end cbh77x3 is attached to bridge cbr77, and the far end is named eth0 and
// moved into the namespace. Names are kept short because Linux limits interface names to 15
// characters.
bool BoardCrowd::makeNetwork(int count) {
    // Interface names live in this process's namespace and the boards' own: short ones do.
    const QString bridge = QStringLiteral("cbr%1").arg(m_network);
    QByteArray own = QStringLiteral("link add %1 type bridge\naddr add %2/24 dev %1\nlink set %1 up\n")
                         .arg(bridge, hostAddress())
                         .toUtf8();
    for (int i = 0; i < count; ++i) {
        const QString near = QStringLiteral("cbh%1x%2").arg(m_network).arg(i);
        own += QStringLiteral("netns add %1\nlink add %2 type veth peer name eth0 netns %1\n"
                              "link set %2 master %3\nlink set %2 up\n")
                   .arg(namespaceOf(i), near, bridge)
                   .toUtf8();
    }
    // Whatever of it was made is removed by stop(), also when a step failed.
    m_bridge = true;
    for (int i = 0; i < count; ++i)
        m_namespaces << namespaceOf(i);
    // Each namespace is configured with its own `ip -n` batch: loopback up,
    // 192.168.<net>.<10+i>/24 on eth0, eth0 up. The loop stops at the first failure and leaves its
    // message in m_error.
    m_error = runIp({QStringLiteral("-batch"), QStringLiteral("-")}, own);
    for (int i = 0; i < count && m_error.isEmpty(); ++i) {
        const QByteArray far =
            QStringLiteral("link set lo up\naddr add 192.168.%1.%2/24 dev eth0\nlink set eth0 up\n")
                .arg(m_network)
                .arg(10 + i)
                .toUtf8();
        m_error =
            runIp({QStringLiteral("-n"), namespaceOf(i), QStringLiteral("-batch"), QStringLiteral("-")}, far);
    }
    return m_error.isEmpty();
}

// Names are numbered from 1 while addresses start at .10, so the first board's name ends in 1 and
// its address ends in .10.
bool BoardCrowd::start(int count, Firmware firmware, int timeoutMs) {
    QList<Spec> specs;
    for (int i = 0; i < count; ++i)
        specs.append({QStringLiteral("旧车%1").arg(i + 1), firmware});
    return start(specs, timeoutMs);
}

// Calls stop() first, so a second start() replaces the earlier crowd rather than adding to it.
bool BoardCrowd::start(const QList<Spec>& specs, int timeoutMs, const QStringList& options) {
    stop();
    m_error.clear();
    if (specs.isEmpty() || specs.size() > kMostBoards) {
        m_error = QStringLiteral("1 to %1 boards, not %2").arg(kMostBoards).arg(specs.size());
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no folder for the boards");
        return false;
    }
    // The firmware folders each board is filled from at its first start.
    const QStringList names = QDir(repoPath(QStringLiteral("firmware"))).entryList({"*.py"}, QDir::Files);
    // All three firmware folders are written whatever the specs ask for. A file for which
    // olderFile() gives nothing is skipped, so the BeforeStatus folder has no fwversion.py.
    for (const Firmware firmware : {Firmware::Current, Firmware::Older, Firmware::BeforeStatus}) {
        const QString folder = m_dir.filePath(folderName(firmware));
        QDir().mkpath(folder);
        for (const QString& name : names) {
            const QByteArray bytes = olderFile(name, firmware);
            if (bytes.isEmpty())
                continue;
            QFile out(folder + QLatin1Char('/') + name);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
                m_error = QStringLiteral("cannot write ") + out.fileName();
                return false;
            }
        }
    }
    if (!makeNetwork(specs.size()))
        return false;

    const QString entry = boardEntry();
    // Takes the text between the first two double quotes of the tree's fwversion.py; VERSION =
    // "1.2" gives 1.2.
    const QString ownVersion = [] {
        const QByteArray text = readFile(repoPath(QStringLiteral("firmware/fwversion.py")));
        const int from = text.indexOf('"');
        return QString::fromUtf8(text.mid(from + 1, text.indexOf('"', from + 1) - from - 1));
    }();
    for (int i = 0; i < specs.size(); ++i) {
        const Spec& spec = specs.at(i);
        Board board;
        board.name = spec.name;
        board.address = QStringLiteral("192.168.%1.%2").arg(m_network).arg(10 + i);
        board.folder = m_dir.filePath(QStringLiteral("board-%1").arg(i));
        board.firmware = spec.firmware;
        board.version = spec.firmware == Firmware::Current ? ownVersion
                        : spec.firmware == Firmware::Older ? olderVersion()
                                                           : QString();
        QDir().mkpath(board.folder);
        m_boards.append(board);
        m_logs.append(QByteArray());
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(
            QStringLiteral("ip"),
            QStringList{
                "netns",  "exec",    namespaceOf(i), "node",       entry,
                "--host", "0.0.0.0", "--port",       "8266",       "--udp-port",
                "10086",  "--fs",    board.folder,   "--firmware", m_dir.filePath(folderName(spec.firmware)),
                "--name", spec.name, "--pace",       "esp8266",    "--exit-with-stdin"} +
                options);
        m_processes.push_back(std::move(process));
    }

    // Every board prints READY once a client can log in.
    QElapsedTimer clock;
    clock.start();
    QList<bool> ready;
    for (int i = 0; i < specs.size(); ++i)
        ready << false;
    int waiting = specs.size();
    // Each pass gives every board that is not yet ready up to 20 ms to print output. A board
    // counts as ready only once its READY line is complete up to the newline. Its log keeps only
    // what follows that line. The timeout is checked after each full pass, so with many slow
    // boards it can overrun by up to one pass.
    while (waiting > 0) {
        for (int i = 0; i < specs.size(); ++i) {
            if (ready.at(i))
                continue;
            QProcess& p = *m_processes.at(size_t(i));
            p.waitForReadyRead(20);
            m_logs[i] += p.readAllStandardOutput();
            const int at = m_logs.at(i).indexOf("READY ");
            const int end = at < 0 ? -1 : m_logs.at(i).indexOf('\n', at);
            if (end >= 0) {
                m_logs[i] = m_logs.at(i).mid(end + 1);
                ready[i] = true;
                --waiting;
            } else if (p.state() == QProcess::NotRunning) {
                m_error = QStringLiteral("board %1 ended before READY: %2")
                              .arg(i)
                              .arg(QString::fromUtf8(p.readAllStandardError()));
                return false;
            }
        }
        if (waiting > 0 && clock.elapsed() > timeoutMs) {
            m_error = QStringLiteral("%1 boards not ready within %2 ms").arg(waiting).arg(timeoutMs);
            return false;
        }
    }
    return true;
}

// Returns an empty array for an index with no process. Otherwise it first adds any stdout that has
// arrived since the last read.
QByteArray BoardCrowd::log(int i) {
    if (i < 0 || size_t(i) >= m_processes.size())
        return QByteArray();
    m_logs[i] += m_processes.at(size_t(i))->readAllStandardOutput();
    return m_logs.at(i);
}

// Sums the number after "VmRSS:" in each process's /proc status file, which the kernel gives in
// kB. "VmRSS:   51234 kB" adds 51234. Processes whose status file cannot be opened, such as ones
// that have exited, add nothing.
qint64 BoardCrowd::memoryKiB() const {
    qint64 total = 0;
    for (const auto& p : m_processes) {
        QFile status(QStringLiteral("/proc/%1/status").arg(p->processId()));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                total += line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return total;
}

// Every board first gets its stdin closed and a terminate signal, and only then is each one waited
// for. That way the boards shut down at the same time, not one after another. A board still
// running after 5 s is killed.
void BoardCrowd::stop() {
    for (auto& p : m_processes) {
        p->closeWriteChannel(); // --exit-with-stdin
        p->terminate();
    }
    for (auto& p : m_processes)
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    m_processes.clear();
    m_boards.clear();
    m_logs.clear();
    // Deleting a namespace takes its wire end along, and so the near end on the bridge.
    for (const QString& ns : std::as_const(m_namespaces))
        runIp({QStringLiteral("netns"), QStringLiteral("del"), ns});
    m_namespaces.clear();
    // The bridge name is rebuilt from m_network rather than stored, matching the name
    // makeNetwork() uses.
    if (m_bridge)
        runIp({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("cbr%1").arg(m_network)});
    m_bridge = false;
}
