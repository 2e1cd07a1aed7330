#!/usr/bin/env bash
# Install what is missing, build, start zorv-server with the demo organisation
# on a free port of 127.0.0.1, and open ZORVFieldApp pointed at it (under Xvfb
# when there is no display). The server stops when the program ends.
#
# Everything of the run stays in .run/: server/ is the server's data folder,
# program/ holds endpoint.ini and the program's logs (ZORV_PROGRAM_DIR), so
# nothing is written into the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) build="$BUILD_DIR" ;; *) build="$root/$BUILD_DIR" ;; esac
app="$build/app/ZORVFieldApp"
server="$build/server/zorv-server"

run_dir="$root/.run"
mkdir -p "$run_dir/server" "$run_dir/program"
server_log="$run_dir/server.log"
: >"$server_log"

"$server" --data "$run_dir/server" --bind 127.0.0.1 --port 0 --seed demo >"$server_log" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT

# The server prints its address once it listens.
url=""
for _ in $(seq 1 150); do
  url=$(grep -o 'http://[0-9.]*:[0-9]*' "$server_log" | head -n 1 || true)
  [ -n "$url" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "zorv-server did not start:" >&2
    cat "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "zorv-server did not report its address (see $server_log)" >&2
  exit 1
fi
port=${url##*:}
printf 'domain=127.0.0.1:%s\n' "$port" >"$run_dir/program/endpoint.ini"
# The updater sits beside the program and trusts the packages this server signs.
ln -sf "$build/app/refrex" "$run_dir/program/refrex"
printf 'id=zorvfieldapp\nexe=ZORVFieldApp\nurl=%s/\npubkey=%s\n' "$url" \
  "$(cat "$run_dir/server/updates/signing.pub")" >"$run_dir/program/app.ini"
echo "zorv-server on $url (data $run_dir/server, log $server_log); user demo, password demo"
echo "what arrives at the server: $url/ in a browser (the same user)"

export ZORV_PROGRAM_DIR="$run_dir/program"
# Without a camera the capture windows show a generated test pattern (with a
# Code 128 label to read) instead of an empty list.
if [ -z "${ZORV_VIDEO_SOURCE:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
  export ZORV_VIDEO_SOURCE=testpattern ZORV_TEST_PATTERN_CODE=${ZORV_TEST_PATTERN_CODE:-code128:000123}
fi
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1366x768x24" "$app" "$@" || status=$?
else
  "$app" "$@" || status=$?
fi
exit "$status"
