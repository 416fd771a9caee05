#!/usr/bin/env bash
# Sets everything up, builds, and runs every test headless: the C++ tests, the page tests and the
# virtual board's tests, all through CTest. Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$top/build}")

"$top/scripts/setup.sh"
cd "$top"
exec ctest --preset default --test-dir "$build" -j "$(nproc)"
