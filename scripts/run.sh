#!/usr/bin/env bash
# Installs what is missing, builds Tervalo and starts it against the stand-in
# directory service with a demo desk. The demo keeps its settings, certificates
# and web-server files under build/demo/, never in the user's own folders.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/build.sh

demo="$root/build/demo"
seed="$root/directory-stand-in/demo-seed.json"
mkdir -p "$demo/config/Tervalo" "$demo/data" "$demo/runtime"
chmod 700 "$demo/runtime"
bash directory-stand-in/make-certs.sh "$demo/certs"

rm -f "$demo/port"
python3 directory-stand-in/directory_service.py --seed "$seed" --port 0 --port-file "$demo/port" \
    --cert "$demo/certs/server.pem" --key "$demo/certs/server-key.pem" --quiet --demo-answers &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT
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

export XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_RUNTIME_DIR="$demo/runtime"

# The product checks certificates as always, against the system's trusted
# folders only. For the demo run the demo CA is placed there under its hashed
# name and removed again at exit; its private key is deleted first, so that
# even a left-over copy can vouch for nothing but the stand-in's certificate.
# A copy of this run's CA tells its file from another run's.
rm -f "$demo/certs/ca-key.pem"
own_ca="$demo/runtime/ca.$$.pem"
cp "$demo/certs/ca.pem" "$own_ca"
trusted=$(bash scripts/demo-ca.sh trust "$own_ca")
webserver="$demo/data/Tervalo/webserver"
stop_demo() {
    kill "$service_pid" 2>/dev/null || true
    bash "$root/scripts/demo-ca.sh" untrust "$own_ca" "$trusted"
    rm -f "$own_ca"
    # A window that was killed never reaches its own stop of the web server.
    if [ -s "$webserver/nginx.pid" ] && kill -0 "$(cat "$webserver/nginx.pid")" 2>/dev/null; then
        nginx=$(command -v nginx || echo /usr/sbin/nginx)
        "$nginx" -p "$webserver/" -c "$webserver/nginx.conf" -e "$webserver/error.log" -s stop 2>/dev/null || true
    fi
}
trap stop_demo EXIT

cd "$demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$root/build/app/tervalo"
else
    echo "No display found: running the window under Xvfb."
    xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/app/tervalo"
fi
