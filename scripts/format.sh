#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the repository's .clang-format.
#   scripts/format.sh            rewrites every tracked .cpp and .h file
#   scripts/format.sh --check    changes nothing; fails when a file is not formatted
#   scripts/format.sh FILE...    rewrites only these files
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
formatter=""
for candidate in clang-format clang-format-16 clang-format-15 clang-format-14; do
    if command -v "$candidate" >/dev/null; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "clang-format is not installed (Debian package clang-format)" >&2
    exit 2
fi
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
if [ $# -gt 0 ]; then
    files=()
    for f in "$@"; do
        case "$f" in *.cpp | *.h) files+=("$f") ;; esac
    done
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ $check -eq 1 ]; then
    "$formatter" --dry-run --Werror "${files[@]}"
else
    "$formatter" -i "${files[@]}"
fi
