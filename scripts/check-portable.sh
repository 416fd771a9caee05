#!/usr/bin/env bash
# Fails when the program's sources use what exists only on Linux or other Unix systems: their
# headers, their system calls, or their fixed paths. The program is meant for Windows desktops too
# (doc/windows.md); Qt gives a portable form of each (QFile, QProcess, QStandardPaths,
# QNetworkInterface, QSysInfo). Tests, benchmarks and scripts may be Linux-only; src/ may not.
#   scripts/check-portable.sh [FOLDER ...]     (default: src)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ $# -gt 0 ] || set -- src

# Headers of POSIX and Linux that Windows' compilers do not have.
headers='unistd\.h|sys/[a-z_/]+\.h|fcntl\.h|pwd\.h|grp\.h|signal\.h|termios\.h|poll\.h|dlfcn\.h|spawn\.h|pthread\.h|syslog\.h|ifaddrs\.h|netdb\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|net/[a-z_]+\.h|linux/[a-z_/]+\.h|asm/[a-z_/]+\.h|execinfo\.h|glob\.h|libgen\.h|dirent\.h|semaphore\.h|mqueue\.h'
# Calls that exist only there (as free functions, not as members such as QFile::open).
calls='(^|[^.>:[:alnum:]_])(::)?(fork|vfork|execv|execvp|execve|execl|execlp|getuid|geteuid|getgid|getegid|getpwuid|getpwnam|setuid|setgid|kill|killpg|sigaction|pipe|pipe2|fsync|fdatasync|mkstemp|mkdtemp|realpath|readlink|symlink|chown|fchown|getifaddrs|inotify_init|epoll_create|prctl|sysconf|usleep|nanosleep|dup2|ioctl|mmap|munmap|setsid|daemon|chroot)[[:space:]]*\('
# Paths that mean something only on a Unix system.
paths='"/(proc|sys|dev|etc|usr|tmp|var|run|home|root|opt)(/|")'

status=0
while IFS= read -r -d '' file; do
    # Comments say why; only code counts. Line comments are dropped, block comments kept short in
    # this tree and not worth a parser: a finding inside one is shown and can be reworded.
    if found=$(sed -e 's|//.*$||' "$file" | grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)>|$calls|$paths"); then
        while IFS= read -r line; do
            echo "$file:$line"
        done <<<"$found"
        status=1
    fi
done < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)
if [ $status -ne 0 ]; then
    echo "Linux-only code in the program's sources (above): use Qt's portable form, see doc/windows.md" >&2
fi
exit $status
