#!/usr/bin/env bash
# The demo: builds the program, starts the reference service KovalService on a
# free loopback port (unless a service is given), starts Tavagent pointed at it
# (under a private session bus and Xvfb when the machine has neither), orders one
# film through the automation interface, follows it to the end, and keeps
# everything running until Ctrl+C, which stops all that this script started.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    cat <<'EOF'
Usage: bash scripts/run.sh [--service URL | --partner FILE] [--title VTI]
                           [--no-build] [--once] [TAVAGENT ARGUMENTS...]

  (nothing)        start the reference service KovalService on 127.0.0.1 with its
                   films in ~/.local/share/KOVAL/demo (made on the first start)
  --service URL    use the service at URL (nothing is started for it)
  --partner FILE   use the service that this partner.ini names (nothing started)
  --title VTI      the catalogue title to order (default 4101)
  --rate B         the started service sends each file at B bytes per second
                   (default 262144, so that the download can be followed; 0: no limit)
  --no-build       use the programs already built in build/bin
  --once           stop everything once the order is done (for scripts and tests)
Other arguments go to Tavagent.
EOF
}

build=1
once=0
service_url=""
partner=""
title=4101
rate=262144
tav_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --service) service_url=${2:?--service needs a URL}; shift 2 ;;
        --partner) partner=${2:?--partner needs a file}; shift 2 ;;
        --title) title=${2:?--title needs a title id}; shift 2 ;;
        --rate) rate=${2:?--rate needs bytes per second}; shift 2 ;;
        --no-build) build=0; shift ;;
        --once) once=1; shift ;;
        -h | --help) usage; exit 0 ;;
        --) shift; tav_args+=("$@"); break ;;
        *) tav_args+=("$1"); shift ;;
    esac
done

if [ "$build" = 1 ]; then
    "$top/scripts/build.sh"
fi
bin=${KOVAL_BIN_DIR:-$top/build/bin}
state=${XDG_DATA_HOME:-$HOME/.local/share}/KOVAL/demo
mkdir -p "$state"
chmod 700 "$state"

say() { printf '==> %s\n' "$*"; }
missing() { printf '==> NOT YET: %s\n' "$*"; }

# What this script started, stopped in reverse order on exit or Ctrl+C.
svc_pid=""
tav_pid=""
bus_pid=""
xvfb_pid=""
stop_pid() {  # pid, what, signal: ends the process and waits up to 10 s for it
    local pid=$1 what=$2 sig=${3:-TERM} i
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill "-$sig" "$pid" 2>/dev/null || true
    for i in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || { say "$what stopped"; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    say "$what killed"
}
cleanup() {
    trap - EXIT INT TERM
    if [ -n "$tav_pid" ] && kill -0 "$tav_pid" 2>/dev/null; then
        "$bin/Tavagent" -quit >/dev/null 2>&1 || true
        stop_pid "$tav_pid" Tavagent TERM
    fi
    stop_pid "$svc_pid" KovalService INT
    stop_pid "$bus_pid" "private session bus" TERM
    stop_pid "$xvfb_pid" Xvfb TERM
}
trap cleanup EXIT
trap 'echo; exit 130' INT TERM

# 1. The service.
if [ -n "$partner" ]; then
    [ -r "$partner" ] || { echo "run.sh: cannot read $partner" >&2; exit 2; }
    partner=$(cd "$(dirname "$partner")" && pwd)/$(basename "$partner")
    export KOVAL_PARTNER_INI=$partner
    service_url=$(sed -n 's/^ServiceHost=//p' "$partner" | tr -d '\r"' | head -n 1)
    say "Using the service of $partner: ${service_url:-the built-in default}"
elif [ -n "$service_url" ]; then
    service_url=${service_url%/}
    host=${service_url#*://}
    host=${host%%[:/]*}
    cat >"$state/partner-service.ini" <<EOF
[Partner]
ServiceHost=$service_url
DownloadHost=$host
EOF
    export KOVAL_PARTNER_INI=$state/partner-service.ini
    say "Using the service at $service_url (partner file $KOVAL_PARTNER_INI)"
else
    [ -x "$bin/KovalService" ] || { echo "run.sh: $bin/KovalService is not built" >&2; exit 1; }
    say "Starting KovalService (films in $state/service; the first start makes them)"
    rm -f "$state/partner.ini"
    # The port of the last run when it is free, so that the addresses the program
    # keeps from earlier orders still reach the service; else any free one.
    port=$(cat "$state/service.port" 2>/dev/null || echo 0)
    case "$port" in '' | *[!0-9]*) port=0 ;; esac
    if [ "$port" != 0 ] && { exec 8<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
        exec 8<&- 8>&-
        port=0  # taken by another program
    fi
    "$bin/KovalService" --port "$port" --dir "$state/service" --partner "$state/partner.ini" \
        --rate "$rate" >"$state/service.log" 2>&1 &
    svc_pid=$!
    shown=0
    for _ in $(seq 3000); do  # at most 10 minutes
        lines=$(wc -l <"$state/service.log")
        if [ "$lines" -gt "$shown" ]; then
            sed -n "$((shown + 1)),${lines}p" "$state/service.log" | sed 's/^/    /'
            shown=$lines
        fi
        grep -q '^KovalService ready: ' "$state/service.log" && break
        if ! kill -0 "$svc_pid" 2>/dev/null; then
            svc_pid=""
            if [ "$port" != 0 ] && grep -q 'is not free' "$state/service.log"; then
                port=0  # taken meanwhile: any free port then
                "$bin/KovalService" --port 0 --dir "$state/service" --partner "$state/partner.ini" \
                    --rate "$rate" >"$state/service.log" 2>&1 &
                svc_pid=$!
                shown=0
                continue
            fi
            echo "run.sh: KovalService ended before it was ready:" >&2
            cat "$state/service.log" >&2
            exit 1
        fi
        sleep 0.2
    done
    grep -q '^KovalService ready: ' "$state/service.log" || { echo "run.sh: KovalService is not ready after 10 minutes" >&2; exit 1; }
    service_url=$(sed -n 's/^KovalService ready: \(http:[^ ]*\).*/\1/p' "$state/service.log" | head -n 1)
    echo "${service_url##*:}" >"$state/service.port"
    export KOVAL_PARTNER_INI=$state/partner.ini
    say "Service up at $service_url (shop: $service_url/ ; partner file $KOVAL_PARTNER_INI)"
fi

# 2. The program, on a private session bus and Xvfb when there are none.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    { read -r DBUS_SESSION_BUS_ADDRESS; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS
    say "Private session bus started ($DBUS_SESSION_BUS_ADDRESS)"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    rm -f "$state/xvfb.display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$state/xvfb.display" 2>"$state/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$state/xvfb.display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$state/xvfb.display" ] || { echo "run.sh: Xvfb did not start:" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$state/xvfb.display")"
    say "Xvfb started on display $DISPLAY"
fi
log=${TMPDIR:-/tmp/KOVAL-$(id -u)}/Tavagent.log
"$bin/Tavagent" ${tav_args[@]+"${tav_args[@]}"} >"$state/tavagent.out" 2>&1 &
tav_pid=$!
up=0
for _ in $(seq 300); do  # at most 30 s
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:KOVAL.Tavagent 2>/dev/null | grep -q 'boolean true'; then
        up=1
        break
    fi
    kill -0 "$tav_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$up" != 1 ]; then
    if ! kill -0 "$tav_pid" 2>/dev/null; then
        tav_pid=""
        echo "run.sh: Tavagent ended at once (another instance may run on this session):" >&2
        cat "$state/tavagent.out" >&2
    else
        echo "run.sh: Tavagent did not take its bus name within 30 s" >&2
    fi
    exit 1
fi
say "Tavagent started (pid $tav_pid; log $log)"

# 3. An order through the automation interface.
if [ ! -x "$bin/tavctl" ]; then
    missing "ordering a film needs tavctl, the client of the automation object, which this build does not have; the service and the program run without an order (shop page: $service_url/)"
else
    vhi=""
    licence=""
    rights=""
    days=0
    count=0
    name=$title
    # Fields re-joined with a separator that is not white space, so that an empty
    # one (the trailer's licence) keeps its place.
    if line=$(curl -fsS "$service_url/catalogue.txt" 2>/dev/null |
        awk -F'\t' -v OFS=$'\037' -v t="$title" '$1 == t { $1 = $1; print }'); [ -n "$line" ]; then
        IFS=$'\037' read -r _ vhi rights days count licence name <<<"$line"
    fi
    case "$rights" in
        unlimited) allows="unlimited plays and transfers" ;;
        rental) allows="plays for $days days from now" ;;
        rental-expired) allows="nothing: a rental that has already ended" ;;
        plays) allows="$count plays" ;;
        first-use) allows="plays for 31 days from the first use" ;;
        transfer) allows="unlimited plays, $count transfer(s) to a device" ;;
        trailer) allows="anything: the trailer is not protected" ;;
        *) allows="what the service's licence says" ;;
    esac
    xml=$state/title-$title.xml
    curl -fsS "$service_url/GetXmlVodTitle.do?vtiId=$title" -o "$xml" ||
        { echo "run.sh: the service has no title XML for $title" >&2; exit 1; }
    say "Ordering \"$name\" (vti_id $title, vhi_id ${vhi:-none}, rights: ${rights:-unknown})"
    "$bin/tavctl" add "$title" "$vhi" "$xml"
    say "Following the download"
    if ! timeout 600 "$bin/tavctl" watch "$title"; then
        say "The download was not seen to complete within 10 minutes (see $log)"
    fi
    if [ -n "$licence" ]; then
        say "Acquiring the licence from $licence"
        if "$bin/tavctl" licence "$title" "$licence"; then
            # The program reads the film's new rights in the background.
            for _ in $(seq 50); do
                "$bin/tavctl" list | awk -v t="$title" '$1 == t && $5 != "none" && $5 != "unread" { found = 1 } END { exit !found }' && break
                sleep 0.2
            done
        else
            say "The licence could not be acquired (see $log)"
        fi
    fi
    say "The library now holds:"
    "$bin/tavctl" list || true
    film=$("$bin/tavctl" list --json 2>/dev/null | awk -v t="$title" '
        /"film": /   { f = $0; sub(/.*"film": "/, "", f); sub(/",?[[:space:]]*$/, "", f) }
        /"vti_id": / { v = $0; sub(/.*"vti_id": "/, "", v); sub(/",?[[:space:]]*$/, "", v); if (v == t) { print f; exit } }')
    say "The film is ${film:-not in the library}; its licence allows $allows."
fi

if [ "$once" = 1 ]; then
    say "Done (--once): stopping what was started"
    exit 0
fi
say "Running. Press Ctrl+C to stop Tavagent${svc_pid:+, KovalService}${bus_pid:+, the private bus}${xvfb_pid:+ and Xvfb}."
wait "$tav_pid" || true
tav_pid=""
say "Tavagent ended"
