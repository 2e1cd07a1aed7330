#!/usr/bin/env bash
# Build the two Debian packages from the existing build tree (nothing is
# compiled again), check what they hold, install them with dpkg, start what
# they installed as a user of the machine would, run lintian and the desktop
# entry and AppStream validators, and remove the packages again (purged), so
# the machine is as before. Needs root (dpkg -i); CI runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) build="$BUILD_DIR" ;; *) build="$root/$BUILD_DIR" ;; esac
app_id=example.zorv.FieldApp
started=$SECONDS

fail() {
  echo "test-packages: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root: it installs the packages with dpkg -i"
for p in zorvfieldapp zorv-server; do
  # dpkg keeps knowing a purged package, as not-installed.
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  case "$status" in
    '' | not-installed) ;;
    *) fail "$p is on this machine ($status); the test would replace and remove it" ;;
  esac
done
[ -f "$build/CPackConfig.cmake" ] || fail "no configured build tree in $build (bash scripts/build.sh)"

work=$(mktemp -d /tmp/zorv-packages-XXXXXX)
chmod 755 "$work"
user_existed=0
getent passwd zorv-server >/dev/null && user_existed=1
etc_existed=0
[ -e /etc/zorvfieldapp ] && etc_existed=1
# A machine's own endpoint.ini is put back afterwards.
[ -f /etc/zorvfieldapp/endpoint.ini ] && cp -p /etc/zorvfieldapp/endpoint.ini "$work/endpoint.ini.saved"
server_pid=""
app_pid=""
cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  dpkg -P zorvfieldapp zorv-server >/dev/null 2>&1
  if [ "$etc_existed" = 0 ]; then
    rm -rf /etc/zorvfieldapp
  elif [ -f "$work/endpoint.ini.saved" ]; then
    cp -p "$work/endpoint.ini.saved" /etc/zorvfieldapp/endpoint.ini
  else
    rm -f /etc/zorvfieldapp/endpoint.ini
  fi
  if [ "$user_existed" = 0 ] && getent passwd zorv-server >/dev/null; then
    deluser --system --quiet zorv-server >/dev/null 2>&1
    getent group zorv-server >/dev/null && delgroup --system --quiet zorv-server >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== cpack"
step=$SECONDS
# The build tree is up to date: cpack installs what is there into its staging folder.
# umask 022, as dpkg-buildpackage sets it: the package's folders keep the modes they were made with.
(cd "$build" && umask 022 && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
chmod -R a+rX "$work/out" # lintian and the programs run as other users
app_deb=$(ls "$work"/out/zorvfieldapp_*.deb)
server_deb=$(ls "$work"/out/zorv-server_*.deb)
echo "packages made in $((SECONDS - step)) s:"
ls -l "$app_deb" "$server_deb" | awk '{print "  " $5 " bytes  " $NF}'

echo "== contents"
# Exactly these files (folders aside), so nothing is missing and nothing slips in.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6 ($7 == "->" ? " -> " $8 : "")}' | sort; }
expect_contents() {
  local deb=$1
  shift
  local want
  want=$(printf '%s\n' "$@" | sort)
  if [ "$(contents "$deb")" != "$want" ]; then
    diff <(echo "$want") <(contents "$deb") >&2 || true
    fail "$(basename "$deb") holds other files than expected (< expected, > found)"
  fi
}
expect_contents "$app_deb" \
  ./usr/lib/zorvfieldapp/ZORVFieldApp \
  "./usr/bin/zorvfieldapp -> ../lib/zorvfieldapp/ZORVFieldApp" \
  "./usr/share/applications/$app_id.desktop" \
  "./usr/share/metainfo/$app_id.metainfo.xml" \
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  ./usr/share/man/man1/zorvfieldapp.1.gz \
  ./usr/share/doc/zorvfieldapp/copyright \
  ./usr/share/doc/zorvfieldapp/changelog.gz
expect_contents "$server_deb" \
  ./usr/bin/zorv-server \
  ./lib/systemd/system/zorv-server.service \
  ./etc/default/zorv-server \
  ./usr/share/man/man8/zorv-server.8.gz \
  ./usr/share/doc/zorv-server/copyright \
  ./usr/share/doc/zorv-server/changelog.gz \
  ./usr/share/doc/zorv-server/examples/nginx-zorv-server.conf
# Dependencies come from the shared libraries the programs link.
app_depends=$(dpkg-deb -f "$app_deb" Depends)
server_depends=$(dpkg-deb -f "$server_deb" Depends)
for lib in libc6 libqt6widgets6 libcurl4 libsqlite3-0 libsodium23 libzip4; do
  [[ "$app_depends" == *"$lib"* ]] || fail "zorvfieldapp does not depend on $lib: $app_depends"
done
for lib in adduser libc6 libsqlite3-0 libsodium23 libzip4 libmicrohttpd12; do
  [[ "$server_depends" == *"$lib"* ]] || fail "zorv-server does not depend on $lib: $server_depends"
done
[[ "$server_depends" != *libqt6widgets6* ]] || fail "zorv-server depends on Qt Widgets: $server_depends"
[ "$(dpkg-deb -I "$server_deb" conffiles)" = /etc/default/zorv-server ] ||
  fail "zorv-server's conffiles are not exactly /etc/default/zorv-server"

echo "== lintian"
step=$SECONDS
# As a plain user: lintian advises against root.
runuser -u nobody -- lintian --fail-on error,warning --tag-display-limit 0 "$app_deb" "$server_deb" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian found errors or warnings"
}
sed 's/^/  /' "$work/lintian.log"
echo "lintian: $(grep -c '^E:' "$work/lintian.log" || true) errors, $(grep -c '^W:' "$work/lintian.log" || true) warnings ($((SECONDS - step)) s)"

echo "== dpkg -i"
dpkg -i "$app_deb" "$server_deb" >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log" >&2
  fail "dpkg -i failed"
}
getent passwd zorv-server >/dev/null || fail "no system user zorv-server after the installation"
[ -L /etc/systemd/system/multi-user.target.wants/zorv-server.service ] || fail "the service is not enabled"
[ "$(stat -c %U /var/lib/zorv-server)" = zorv-server ] || fail "/var/lib/zorv-server does not belong to zorv-server"
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate found faults"
echo "  desktop-file-validate: no faults"
icon=$(sed -n 's/^Icon=//p' "/usr/share/applications/$app_id.desktop")
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the menu entry's icon $icon is not installed"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "appstreamcli validate found faults"
systemd-analyze verify /lib/systemd/system/zorv-server.service || fail "systemd-analyze verify found faults in the unit"
echo "  systemd-analyze verify: no faults"
# The sandbox the service runs in: systemd's own exposure score (0 to 10, lower is safer).
exposure=$(systemd-analyze security --offline=true --threshold=25 /lib/systemd/system/zorv-server.service 2>&1) ||
  fail "the service's exposure is above 2.5: $(echo "$exposure" | tail -n 1)"
echo "  $(echo "$exposure" | grep -o 'Overall exposure level.*')"

echo "== zorv-server as the service starts it"
# The unit's command line, its options from /etc/default/zorv-server, as its
# user and umask, against a temporary data folder and a free port.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/zorv-server.service)
options=$(. /etc/default/zorv-server && echo "$ZORV_SERVER_OPTIONS")
[ -n "$options" ] || fail "/etc/default/zorv-server sets no ZORV_SERVER_OPTIONS"
data="$work/server-data"
install -d -o zorv-server -g zorv-server -m 0750 "$data"
read -ra words <<<"$exec_start"
cmd=()
for w in "${words[@]}"; do
  case "$w" in
    /var/lib/zorv-server) cmd+=("$data") ;;
    '$ZORV_SERVER_OPTIONS')
      read -ra opts <<<"$options"
      cmd+=("${opts[@]}" --port 0)
      ;;
    *) cmd+=("$w") ;;
  esac
done
[ "${cmd[0]}" = /usr/bin/zorv-server ] || fail "the unit does not start /usr/bin/zorv-server: $exec_start"
echo "  ${cmd[*]}"
(umask 0077 && exec setpriv --reuid=zorv-server --regid=zorv-server --init-groups -- "${cmd[@]}") >"$work/server.log" 2>&1 &
server_pid=$!
url=""
for _ in $(seq 1 150); do
  url=$(grep -o 'http://[0-9.]*:[0-9]*' "$work/server.log" | head -n 1 || true)
  [ -n "$url" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || {
  cat "$work/server.log" >&2
  fail "zorv-server did not start"
}
answer=$(curl -fsS "$url/__ping")
[[ "$answer" == return=OK* ]] || fail "zorv-server answered the ping with: $answer"
[ "$(stat -c %U "$data/updates/signing.key")" = zorv-server ] || fail "the server's files do not belong to zorv-server"
[ "$(stat -c %a "$data/updates/signing.key")" = 600 ] || fail "the signing key is readable by others"
echo "  $url answers: ${answer%%$'\r'*}"

echo "== ZORVFieldApp from the menu's command, as a user, offscreen"
# The server comes from /etc/zorvfieldapp/endpoint.ini; the program folder
# (/usr/lib/zorvfieldapp) is not the user's to write.
install -d -m 0755 /etc/zorvfieldapp
printf 'domain=%s\n' "${url#http://}" >/etc/zorvfieldapp/endpoint.ini
chmod 0644 /etc/zorvfieldapp/endpoint.ini
home="$work/home"
install -d -o nobody -m 0700 "$home" "$home/runtime"
command=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")
[ "$command" = zorvfieldapp ] || fail "the desktop entry runs $command"
# It runs until its update check has reached the server (60 s at most), is
# still running then, and is ended with SIGTERM. (Its own clean end, through
# ZORV_QUIT_AFTER_MS, is the start-up test's.)
nobody_group=$(id -gn nobody)
setpriv --reuid=nobody --regid="$nobody_group" --init-groups -- env -i PATH=/usr/bin:/bin HOME="$home" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen ZORV_QUIT_AFTER_MS=60000 "$command" >"$work/app.log" 2>&1 &
app_pid=$!
checked=0
for _ in $(seq 1 600); do
  grep -q 'GET /refrex.php3' "$work/server.log" && checked=1 && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
app_rc=0
if kill -0 "$app_pid" 2>/dev/null; then
  kill "$app_pid"
  wait "$app_pid" || app_rc=$?
  [ "$app_rc" = 143 ] && app_rc=0 # ended by the SIGTERM above
else
  wait "$app_pid" || app_rc=$?
  [ "$app_rc" -ne 0 ] || app_rc="0 before its update check"
fi
app_pid=""
folder="$home/.local/share/Halvoren/ZORVFieldApp/${url#http://}"
if [ "$app_rc" != 0 ] || [ ! -f "$folder/app.zorvdb" ]; then
  cat "$work/app.log" >&2
  find "$home" >&2
  fail "ZORVFieldApp ended with $app_rc, data folder $folder: $(ls "$folder" 2>&1 | tr '\n' ' ')"
fi
echo "  data folder $folder: $(ls "$folder" | tr '\n' ' ')"
[ "$checked" = 1 ] || fail "ZORVFieldApp did not ask the server for its version within 60 s"
echo "  the update check reached the server: $(grep -o 'GET /refrex.php3 [0-9]*' "$work/server.log" | head -n 1)"

kill "$server_pid"
wait "$server_pid" || {
  tail -n 5 "$work/server.log" >&2
  fail "zorv-server did not stop cleanly on SIGTERM"
}
server_pid=""

echo "== dpkg -P"
dpkg -P zorvfieldapp zorv-server >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log" >&2
  fail "dpkg -P failed"
}
for path in /usr/lib/zorvfieldapp /usr/bin/zorvfieldapp /usr/bin/zorv-server /lib/systemd/system/zorv-server.service \
  /etc/default/zorv-server /etc/systemd/system/multi-user.target.wants/zorv-server.service; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -P"
done
echo "test-packages: every check passed in $((SECONDS - started)) s"
