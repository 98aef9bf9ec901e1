#!/usr/bin/env bash
# Builds the program and starts Tavagent with the arguments given. Without a
# display it runs under Xvfb; without a session bus, under a private one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
cmd=("$top/build/bin/Tavagent" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cmd=(xvfb-run -a "${cmd[@]}")
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    cmd=(dbus-run-session -- "${cmd[@]}")
fi
echo "Starting ${cmd[*]}; log: ${TMPDIR:-/tmp/KOVAL-$(id -u)}/Tavagent.log"
exec "${cmd[@]}"
