#!/usr/bin/env bash
# Install what is missing, build, and start ZORVFieldApp (under Xvfb when
# there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
app="$BUILD_DIR/app/ZORVFieldApp"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1366x768x24" "$app" "$@"
fi
exec "$app" "$@"
