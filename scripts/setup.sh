#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12, then builds the program and
# its run folder. Safe to run again: it installs only what is missing and rebuilds only what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$top/build}")

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    build-essential cmake pkg-config
    qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev qttools5-dev-tools
    xvfb xauth fonts-wqy-microhei librsvg2-bin iproute2
)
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
for pkg in pages virtualboard; do
    dir=$top/$pkg
    [ -f "$dir/package-lock.json" ] || continue
    if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
done

# The presets' build (CMakePresets.json); BUILD_DIR moves it elsewhere.
cd "$top"
cmake --preset default -B "$build" >/dev/null
if [ "$build" -ef "$top/build" ]; then
    cmake --build --preset default -j "$(nproc)"
else
    cmake --build "$build" -j "$(nproc)"
fi
