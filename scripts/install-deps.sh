#!/usr/bin/env bash
# Everything a fresh Debian machine needs to build, run and test the project,
# and to build, check and try its Debian packages (scripts/test-packages.sh).
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-multimedia-dev libgl-dev libzxing-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev libmicrohttpd-dev
  libsodium-dev libzip-dev libkainjow-mustache-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick curl poppler-utils
  nginx-light
  chromium chromium-driver
  fonts-dejavu-core tzdata
  dpkg-dev file adduser systemd lintian desktop-file-utils appstream
)
# The fuzzers build with clang and its libFuzzer runtime (scripts/fuzz.sh).
if [ "${ZORV_FUZZ_DEPS:-0}" = 1 ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
