#!/usr/bin/env bash
# Installs what is missing, builds Tervalo and starts it against the stand-in
# directory service with a demo desk. The demo keeps its settings, certificates
# and web-server files under build/demo/, never in the user's own folders.
#
# However the demo ends (the window closed, Ctrl-C, its terminal closed, a
# SIGTERM or SIGHUP), it stops the stand-in service and the web server and
# takes its CA out of the system's trusted certificates again. What a run
# killed outright leaves behind, the next run cleans up at its start.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Python for the port check below; the build comes only once the port is free.
bash scripts/install-deps.sh

demo="$root/build/demo"
seed="$root/directory-stand-in/demo-seed.json"
runtime="$demo/runtime"
webserver="$demo/data/Tervalo/webserver"
program="$root/build/app/tervalo"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
viewer_port=8181
mkdir -p "$demo/config/Tervalo" "$demo/data" "$demo/cache" "$runtime"
chmod 700 "$runtime"

# True when process $1 is alive and its command line holds $2.
runs() {
    [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' < "/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$2"
}

# Waits up to $2 seconds for process $1 to end; false if it is still there.
ends_within() {
    local _
    for _ in $(seq "$(( $2 * 10 ))"); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}

# Ends the window, giving it time for its own shut-down, which stops the web server.
end_program() {
    runs "$1" "$program" || return 0
    kill -TERM "$1" 2>/dev/null || true
    ends_within "$1" 15 || kill -KILL "$1" 2>/dev/null || true
}

# The web server this demo's settings folder started, known by its pid file
# and its configuration; a window killed outright never stops it.
stop_webserver() {
    local pid
    pid=$(cat "$webserver/nginx.pid" 2>/dev/null || true)
    runs "$pid" "$webserver/nginx.conf" || return 0
    "$nginx" -p "$webserver/" -c "$webserver/nginx.conf" -e "$webserver/error.log" -s stop 2>/dev/null || true
    ends_within "$pid" 5 || kill -TERM "$pid" 2>/dev/null || true
}

# Each run keeps what it started in runtime/run.<its pid>/: the window's and
# the stand-in's pids and a copy of the CA it trusted.
end_run() {
    local folder=$1
    end_program "$(cat "$folder/program.pid" 2>/dev/null || true)"
    local service
    service=$(cat "$folder/service.pid" 2>/dev/null || true)
    if runs "$service" "$demo/port"; then
        kill "$service" 2>/dev/null || true
    fi
    if [ -f "$folder/ca.pem" ]; then
        bash "$root/scripts/demo-ca.sh" forget "$folder/ca.pem" || true
    fi
    rm -rf "$folder"
}

# Runs that ended without their clean-up (kill -9, a crash, a power cut).
other_runs=()
for folder in "$runtime"/run.*; do
    [ -d "$folder" ] || continue
    pid=${folder##*/run.}
    if [ "$pid" != $$ ] && runs "$pid" run.sh; then
        other_runs+=("$pid")
    else
        echo "Cleaning up after the demo run $pid, which ended without it."
        end_run "$folder"
    fi
done
# A server still running is the left-over of such a run, unless another
# demo run of this checkout is still going.
[ ${#other_runs[@]} -gt 0 ] || stop_webserver

if holder=$(python3 scripts/port_holder.py "$viewer_port"); then
    echo "Port $viewer_port, where the demo serves the viewer page, is in use by:" >&2
    echo "$holder" >&2
    [ ${#other_runs[@]} -eq 0 ] || echo "Another demo run of this checkout is going: ${other_runs[*]}." >&2
    echo "End it and start the demo again." >&2
    exit 1
fi

bash scripts/build.sh

run="$runtime/run.$$"
mkdir -p "$run"
launcher_pid=""
cleaning=""

# Runs once, at exit or on a signal. Signals that come meanwhile are ignored
# (and so are they by the commands it starts), and nothing here depends on
# the terminal, which may be gone: its output goes to a file, and a step
# that fails does not skip the others.
clean_up() {
    trap '' HUP INT TERM PIPE
    [ -z "$cleaning" ] || return 0
    cleaning=1
    set +e
    exec >"$demo/cleanup.log" 2>&1 </dev/null || exec >/dev/null 2>&1 </dev/null
    end_program "$(cat "$run/program.pid" 2>/dev/null)"
    # xvfb-run stops Xvfb once the window has gone.
    [ -z "$launcher_pid" ] || ends_within "$launcher_pid" 5
    # The stand-in, and whatever else is still running.
    kill $(jobs -p) 2>/dev/null
    [ ! -f "$run/ca.pem" ] || bash "$root/scripts/demo-ca.sh" forget "$run/ca.pem"
    stop_webserver
    rm -rf "$run"
}
# A signal that slips in while the clean-up runs lets it go on.
on_signal() {
    [ -z "$cleaning" ] || return 0
    clean_up
    exit "$1"
}
trap clean_up EXIT
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

bash directory-stand-in/make-certs.sh "$demo/certs"

rm -f "$demo/port"
python3 directory-stand-in/directory_service.py --seed "$seed" --port 0 --port-file "$demo/port" \
    --cert "$demo/certs/server.pem" --key "$demo/certs/server-key.pem" --quiet --demo-answers &
service_pid=$!
echo "$service_pid" > "$run/service.pid"
for _ in $(seq 100); do
    [ -s "$demo/port" ] && break
    sleep 0.1
done
[ -s "$demo/port" ] || { echo "The stand-in directory service did not start." >&2; exit 1; }
port=$(cat "$demo/port")

# The demo's settings: the service configuration, and the demo desk's key and
# password hash, so that the desk validates five seconds after start.
python3 scripts/demo_settings.py "$seed" "https://127.0.0.1:$port" \
    > "$demo/config/Tervalo/Tervalo.ini"
read -r demo_key demo_password < <(python3 -c '
import json, sys
desk = json.load(open(sys.argv[1]))["desks"][0]
print(desk["key"], desk["password"])' "$seed")

echo
echo "Stand-in directory service: https://127.0.0.1:$port"
echo "Demo desk key:      $demo_key"
echo "Demo desk password: $demo_password"
echo

# Qt's QML and shader caches, and whatever the browser keeps, stay here too.
export XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache" \
    XDG_RUNTIME_DIR="$runtime"

# The product checks certificates as always, against the system's trusted
# folders only. For the demo run the demo CA is placed there under its hashed
# name and removed again at exit; its private key is deleted first, so that
# even a left-over copy can vouch for nothing but the stand-in's certificate.
# A copy of this run's CA tells its file from another run's.
rm -f "$demo/certs/ca-key.pem"
cp "$demo/certs/ca.pem" "$run/ca.pem"
bash scripts/demo-ca.sh trust "$run/ca.pem" > /dev/null

# Says where the viewer page will open. Tervalo hands it to Qt, which starts
# xdg-open, or else the browser in $DEFAULT_BROWSER or $BROWSER, or else the
# first of google-chrome, firefox, mozilla and opera; what it starts runs as
# this script does, with the demo's folders, and outlives the demo.
say_viewer() {
    local opener="" candidate handler
    for candidate in xdg-open "${DEFAULT_BROWSER:-${BROWSER:-}}" google-chrome firefox mozilla opera; do
        if [ -n "$candidate" ] && command -v "$candidate" > /dev/null; then
            opener=$candidate
            break
        fi
    done
    if [ -z "$opener" ]; then
        echo "No browser found (no xdg-open, firefox or google-chrome): a session that a device accepts"
        echo "opens no viewer, and Tervalo writes \"Unable to detect a web browser\" with its address here."
        return
    fi
    if [ "$opener" = xdg-open ]; then
        # xdg-open asks this, and sees the demo's folders, not your own choice in ~/.config.
        handler=$(xdg-mime query default x-scheme-handler/http 2> /dev/null || true)
        echo "The viewer page opens through xdg-open, with ${handler:-whatever browser it finds}."
    else
        echo "The viewer page opens in $opener."
    fi
    if [ "$(id -u)" -eq 0 ]; then
        case "${handler:-$opener}" in
        *chromium*) echo "It runs as root, as Tervalo does, and Chromium refuses that (\"Running as root without --no-sandbox\"): no viewer opens." ;;
        *) echo "It runs as root, as Tervalo does." ;;
        esac
    fi
    echo "It gets the demo's folders: a profile of its own under $demo/config/, not yours."
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "Without a display it opens on the demo's Xvfb screen, where no one sees it."
    fi
}
say_viewer
echo

# The window runs in the background, so that a signal to this script is
# handled at once rather than when the window has gone. It writes its own
# pid before it starts, so that the clean-up finds it whenever it comes.
window=(bash -c 'echo $$ > "$1"; shift; exec "$@"' tervalo "$run/program.pid")
cd "$demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "${window[@]}" "$program" &
else
    echo "No display found: running the window under Xvfb."
    # xvfb-run and Xvfb ignore SIGHUP (for Xvfb it would be a reset), the
    # window does not, unless this script was started with nohup; once the
    # window has gone, xvfb-run stops Xvfb.
    hangup=(env --default-signal=HUP)
    [ $(( 0x$(awk '/^SigIgn/ {print $2}' /proc/$$/status) & 1 )) -eq 0 ] || hangup=()
    (trap '' HUP
     exec xvfb-run -a -s "-screen 0 1280x1024x24" "${window[@]}" "${hangup[@]}" "$program") &
fi
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
exit "$status"
