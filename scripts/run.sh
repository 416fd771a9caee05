#!/usr/bin/env bash
# Sets everything up, starts the virtual board on 127.0.0.1:8266 (its car's state and inputs on
# 127.0.0.1:8267, where the program's window "虚拟小车" looks for them) and then the program from its
# run folder; the board stops when the program exits.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$top/build}")

"$top/scripts/setup.sh" --program

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "没有可用的显示器，无法启动程序（可以用 xvfb-run）/ No display available: cannot start the program (try xvfb-run)." >&2
    exit 1
fi


# The web engine refuses to start as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

board_log=$(mktemp -t virtualboard.XXXXXX.log)
node "$top/virtualboard/src/main.mjs" --host 127.0.0.1 --port 8266 --state-port 8267 >"$board_log" 2>&1 &
board=$!
trap 'kill "$board" 2>/dev/null; wait "$board" 2>/dev/null || true' EXIT
# Looked for every 20 ms (for 20 s at most): the board is up in about half a second.
for _ in $(seq 1 1000); do
    grep -q '^READY' "$board_log" && break
    if ! kill -0 "$board" 2>/dev/null; then
        echo "虚拟主板没有启动 / The virtual board did not start:" >&2
        cat "$board_log" >&2
        exit 1
    fi
    sleep 0.02
done
echo "虚拟主板已在 127.0.0.1:8266 运行（日志：$board_log）；在“连接”对话框中输入 127.0.0.1 连接，“虚拟小车”窗口随之打开。"
echo "The virtual board runs on 127.0.0.1:8266 (log: $board_log); type 127.0.0.1 in the connection dialog and the window \"虚拟小车\" (virtual car) opens."

cd "$build/run"
set +e
./micropythongui
status=$?
set -e
exit $status
