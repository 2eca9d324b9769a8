#!/usr/bin/env bash
# Installs what this machine lacks to build, run and test Tillhaven: Debian 12 packages (apt, as
# root or through sudo) and the page's npm packages from its lock file (Node.js 20 and npm come
# with the machine: Debian's own npm conflicts with them).
set -euo pipefail

packages=(
  # build
  g++ cmake make pkg-config ccache
  libsqlite3-dev libpcre2-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev nlohmann-json3-dev
  zlib1g-dev libbrotli-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # the window at run time: the browser opener and a dialog without the window component
  xdg-utils x11-utils
  # tests, benchmarks and checks
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format curl python3 wrk sqlite3 xvfb xdotool imagemagick zenity
  # the page's browser tests
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, again whenever the lock file changed since they were installed.
cd "$(dirname "$0")/../frontend"
command -v npm >/dev/null || { echo "setup: Node.js 20 with npm is needed to build the page" >&2; exit 1; }
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing the page's npm packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
