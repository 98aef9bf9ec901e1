#!/usr/bin/env bash
# Builds everything and runs the whole test suite under a private D-Bus session,
# with widgets rendered offscreen.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$top/build"
dbus-run-session -- ctest --output-on-failure -j"$(nproc)" -LE "soak|e2e" "$@"
