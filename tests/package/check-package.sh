#!/usr/bin/env bash
# The Debian package as a teacher meets it: CPack builds it from this build folder; its control
# data names the libraries and the packages the program needs and this Debian can satisfy them; it
# unpacks into a fresh folder, its launchers and AppStream file are valid, the program starts from
# there in another working directory (offscreen) with both pages loaded from the unpacked data, and
# its virtual board command runs Python. The run folder's program, started from elsewhere, finds its
# pages too. The working directory holds look-alike data folders, which neither program reads.
#   check-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
top=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d -t xiaoche-package.XXXXXX)
started=()

cleanup() {
    # Each program was started as the leader of a process group of its own: the group holds its
    # web engine helpers.
    for pid in "${started[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== building the package"
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack"
}
debs=("$work"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "$(basename "$deb"), $(du -h "$deb" | cut -f1)"

echo "== control data"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = xiaoche ] || fail "package name $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
for needed in libqt5webenginewidgets5 libqt5webchannel5 libqt5widgets5 \
    fonts-wqy-microhei fonts-wqy-zenhei qttranslations5-l10n nodejs; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
# Whether this Debian can meet what the package asks for, asked of apt without installing anything.
# apt's answer for the .deb itself depends on which version of the package this machine already has
# ("already the newest version" installs nothing); its answer for the package's relations does not.
# It is asked three times, against the machine's package database as it would be without the
# package, with this version installed and with another one installed (copies of the database, so
# the machine keeps what it has), and once with a dependency nobody can meet, which must fail.
relations=()
for name in Pre-Depends Depends; do
    value=$(field "$name")
    [ -z "$value" ] || relations+=("$value")
done
for name in Conflicts Breaks; do
    value=$(field "$name")
    [ -z "$value" ] || relations+=("Conflicts: $value")
done
[ ${#relations[@]} -gt 0 ] || fail "the package names no dependencies"
package=$(field Package)
awk -v RS= -v ORS='\n\n' -v pkg="$package" '$0 !~ ("(^|\n)Package: " pkg "\n")' /var/lib/dpkg/status \
    >"$work/status-without"
installed_as() {
    cp "$work/status-without" "$work/status-$1"
    { dpkg-deb -f "$deb" | sed -e "/^$/d" -e "s/^Version: .*/Version: $1/"; echo 'Status: install ok installed'; echo; } \
        >>"$work/status-$1"
}
installed_as "$(field Version)"
installed_as 0.1
satisfy() {
    apt-get satisfy -s -o Debug::NoLocking=1 -o Dir::State::status="$1" "${@:2}" >"$work/apt.log" 2>&1
}
for status in without "$(field Version)" 0.1; do
    satisfy "$work/status-$status" "${relations[@]}" || {
        cat "$work/apt.log" >&2
        fail "apt cannot meet the package's dependencies (package installed: $status)"
    }
    ! grep -q '^Remv ' "$work/apt.log" ||
        fail "meeting its dependencies would remove packages: $(grep '^Remv ' "$work/apt.log")"
done
! satisfy "$work/status-without" "${relations[@]}" "$package-no-such-dependency (>= 1)" ||
    fail "apt met a dependency that does not exist: the check above proves nothing"

echo "== unpacked into a fresh folder"
root=$work/root
dpkg-deb -x "$deb" "$root"
data=$root/usr/share/xiaoche
for f in usr/bin/micropythongui usr/bin/xiaoche-virtualboard \
    usr/share/xiaoche/blockly_index/blockly2python.html usr/share/xiaoche/editor/editor.html \
    usr/share/xiaoche/webrepl/webrepl.html usr/share/xiaoche/image/connect_u.png \
    usr/share/xiaoche/firmware/webrepl_cfg.py usr/share/xiaoche/doc/VelmorPthon.html \
    usr/share/xiaoche/virtualboard/node_modules/ws/package.json \
    usr/share/applications/example.velmor.xiaoche.desktop \
    usr/share/applications/example.velmor.xiaoche.virtualboard.desktop \
    usr/share/metainfo/example.velmor.xiaoche.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/example.velmor.xiaoche.svg \
    usr/share/icons/hicolor/256x256/apps/example.velmor.xiaoche.png; do
    [ -e "$root/$f" ] || fail "the package lacks /$f"
done
# Every data folder of the run folder is installed, whatever its name.
for dir in "$build"/run/*/; do
    [ -d "$data/$(basename "$dir")" ] || fail "the package lacks the data folder $(basename "$dir")"
done
[ -x "$root/usr/bin/micropythongui" ] && [ -x "$root/usr/bin/xiaoche-virtualboard" ] || fail "commands not executable"
if ldd "$root/usr/bin/micropythongui" | grep -q 'not found'; then
    fail "libraries missing: $(ldd "$root/usr/bin/micropythongui" | grep 'not found')"
fi
for desktop in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$desktop" || fail "$(basename "$desktop") is not valid"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$root/usr/bin/$exec_name" ] || fail "$(basename "$desktop") starts $exec_name, which the package lacks"
done
grep -qx 'Name=小车编程助手' "$root/usr/share/applications/example.velmor.xiaoche.desktop" || fail "launcher name"
grep -q '^Categories=.*Education;.*Development;' "$root/usr/share/applications/example.velmor.xiaoche.desktop" ||
    fail "launcher categories"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/example.velmor.xiaoche.metainfo.xml" >"$work/appstream.log" 2>&1 || {
    cat "$work/appstream.log" >&2
    fail "the AppStream file is not valid"
}

free_port() {
    node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });"
}

# Starts a program offscreen in a fresh working directory and home, as a launcher does (the working
# directory is the home folder), and checks both pages came from DATA, although the home folder
# holds look-alikes of the data folders.
start_and_check() {
    local program=$1 pages=$2 name=$3
    local home=$work/home-$name port log pid dir
    mkdir -p "$home/.config" "$home/runtime"
    chmod 700 "$home/runtime"
    for dir in blockly_index editor webrepl virtualcar firmware doc image; do
        mkdir -p "$home/$dir"
    done
    for page in blockly_index/blockly2python.html editor/editor.html webrepl/webrepl.html \
        virtualcar/virtualcar.html doc/VelmorPthon.html; do
        printf '<!DOCTYPE html><title>look-alike</title>\n' >"$home/$page"
    done
    printf 'import os  # look-alike\n' >"$home/firmware/boot.py"
    port=$(free_port)
    log=$work/$name.log
    # As root the program itself must start its web engine (without the sandbox, which cannot run
    # there); anyone else may lack what the sandbox needs in a container, and it is turned off.
    local sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
    [ "$(id -u)" -ne 0 ] || sandbox=(-u QTWEBENGINE_DISABLE_SANDBOX)
    (
        cd "$home"
        # Only what the program finds itself: no data folder named for it.
        exec env -u XIAOCHE_DATA_DIR "${sandbox[@]}" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
            XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
            QT_QUICK_BACKEND=software QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
            QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port setsid "$program" </dev/null >"$log" 2>&1
    ) &
    pid=$!
    started+=("$pid")
    if ! node "$here/checkinstalled.mjs" pages "$port" "$pages"; then
        cat "$log" >&2
        fail "$name: the pages did not load"
    fi
    kill -0 "$pid" 2>/dev/null || fail "$name: the program ended"
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

echo "== the unpacked program, started in another working directory"
start_and_check "$root/usr/bin/micropythongui" "$data" unpacked
echo "== the run folder's program, started in another working directory"
start_and_check "$build/run/micropythongui" "$build/run" runfolder

echo "== the unpacked virtual board command"
password=$(node -e "console.log(require(process.argv[1]).webreplPassword)" "$top/settings.json")
node "$here/checkinstalled.mjs" board "$root/usr/bin/xiaoche-virtualboard" "$data" "$password" ||
    fail "the virtual board command"

echo "package checked"
