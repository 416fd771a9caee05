#!/usr/bin/env bash
# Fails when a tracked source file is not formatted as the tree's own configuration says: C++ by
# .clang-format, the JavaScript of the pages, the virtual board, the benchmarks and the tests by
# .prettierrc.json (the formatter is a pinned dev dependency of pages/).
#   scripts/check-format.sh cpp|js [--fix]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
what=${1:-}
fix=${2:-}

files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- "$@"
    else
        # a source tree without git: every file of those kinds outside the build and packages
        local args=()
        for p in "$@"; do args+=(-o -path "./$p"); done
        find . \( -path ./build -o -path '*/node_modules' \) -prune -o \( -false "${args[@]}" \) -type f -print |
            sed 's|^\./||'
    fi
}

case "$what" in
cpp)
    mapfile -t list < <(files '*.cpp' '*.h')
    if [ "$fix" = --fix ]; then
        clang-format -i "${list[@]}"
    else
        clang-format --dry-run --Werror "${list[@]}"
    fi
    ;;
js)
    mapfile -t list < <(files 'pages/*.js' 'pages/*.mjs' 'virtualboard/*.js' 'virtualboard/*.mjs' 'bench/*.mjs' 'tests/*.mjs')
    prettier=$top/pages/node_modules/.bin/prettier
    if [ "$fix" = --fix ]; then
        "$prettier" --log-level warn --write "${list[@]}"
    else
        "$prettier" --log-level warn --check "${list[@]}"
    fi
    ;;
*)
    echo "usage: $0 cpp|js [--fix]" >&2
    exit 2
    ;;
esac
