// What the portability check must refuse: a Unix header, a Unix-only call and a Unix path. Never
// compiled; the test runs the check on this folder and expects it to fail.
#include <QString>
#include <unistd.h>

bool startedAsRoot() {
    return ::getuid() == 0;
}

QString mounts() {
    return QStringLiteral("/proc/self/mounts");
}
