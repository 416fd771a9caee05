#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12, then builds. Safe to run
# again, and quick when nothing changed: the package step is skipped while its stamp holds (the
# package list, the system's package database, node and npm, the npm lock files and what npm last
# installed from them), the build folder is configured only when it is new or the presets changed,
# and the build redoes only what changed.
#   scripts/setup.sh             the program, its run folder, the tests and the benchmarks
#   scripts/setup.sh --program   the program and its run folder only (what scripts/run.sh needs)
# BUILD_DIR names another build folder than the presets' build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$top/build}")
case "${1:-}" in
"") preset=default target=all ;;
--program) preset=program target=runfolder ;;
*)
    echo "usage: $0 [--program]" >&2
    exit 2
    ;;
esac

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    build-essential cmake pkg-config
    qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev qttools5-dev-tools
    xvfb xauth fonts-wqy-microhei fonts-wqy-zenhei qttranslations5-l10n librsvg2-bin iproute2
    clang-format git
    # The Debian package: dpkg-shlibdeps names its libraries; the package test validates its
    # launchers and AppStream file.
    dpkg-dev desktop-file-utils appstream
)
npm_packages=(pages virtualboard)

# Everything the package step looks at. While it is as the step left it, the step has nothing to do.
package_state() {
    {
        printf '%s\n' "${packages[@]}" "${npm_packages[@]}"
        command -v node npm || true
        for pkg in "${npm_packages[@]}"; do
            stat -c '%n %s %Y' "$top/$pkg/package-lock.json" "$top/$pkg/node_modules/.package-lock.json" \
                2>/dev/null || true
        done
        stat -c '%n %s %Y' /var/lib/dpkg/status 2>/dev/null || true
    } | sha256sum
}

stamp=$build/.setup-packages
if [ ! -f "$stamp" ] || [ "$(package_state)" != "$(cat "$stamp")" ]; then
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        missing+=(nodejs npm)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi

    # The npm packages, exactly as their lock files say, once per change of the lock file.
    for pkg in "${npm_packages[@]}"; do
        dir=$top/$pkg
        [ -f "$dir/package-lock.json" ] || continue
        if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
            (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
        fi
    done

    mkdir -p "$build"
    package_state >"$stamp"
fi

# Configured from the presets once, and again when they change; builds re-run CMake by themselves
# when a CMakeLists.txt changes.
configured=$build/.setup-configured
if [ ! -f "$build/CMakeCache.txt" ] || { [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ]; } ||
    [ ! -f "$configured" ] || [ "$top/CMakePresets.json" -nt "$configured" ]; then
    (cd "$top" && cmake --preset default -B "$build" >/dev/null)
    touch "$configured"
fi

# Even with nothing to do, the build takes about a second to find that out (every target's moc
# step runs). For the program alone a quicker look does: its run folder is whole and nothing it is
# made from changed since the last build that completed. The tests, benchmarks, harness and the
# virtual board are no part of it; the system's packages are.
program_stamp=$build/.setup-program
program_current() {
    [ -f "$program_stamp" ] || return 1
    local out
    for out in micropythongui blockly_index/blockly2python.html editor/editor.html webrepl/webrepl.html \
        webrepl/plotchart.js virtualcar/virtualcar.html class/class.html firmware/webrepl_cfg.py doc image; do
        [ -e "$build/run/$out" ] || return 1
    done
    for out in "$top/pages/node_modules/.package-lock.json" "$build/CMakeCache.txt" /var/lib/dpkg/status; do
        [ ! "$out" -nt "$program_stamp" ] || return 1
    done
    [ -z "$(find "$top" \( -path "$top/.git" -o -path "$top/build" -o -path "$build" -o -name node_modules \
        -o -path "$top/tests" -o -path "$top/bench" -o -path "$top/harness" -o -path "$top/virtualboard" \) \
        -prune -o -newer "$program_stamp" -print -quit)" ]
}
if [ "$target" = runfolder ] && program_current; then
    exit 0
fi

# Taken before the build, so that a file changed while it runs is seen next time.
touch "$program_stamp.next"
cd "$top"
if [ "$build" -ef "$top/build" ]; then
    cmake --build --preset "$preset" -j "$(nproc)"
else
    cmake --build "$build" --target "$target" -j "$(nproc)"
fi
mv "$program_stamp.next" "$program_stamp"
