#!/usr/bin/env bash
# Builds the program and starts Tavagent with the arguments given. Without a
# display it runs under Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
bin="$top/build/bin/Tavagent"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$bin" "$@"
fi
exec "$bin" "$@"
