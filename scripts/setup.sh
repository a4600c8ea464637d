#!/usr/bin/env bash
# Installs what building, running and testing RCU Assistant needs on Debian 12:
# the Debian packages below and the page's npm packages (from package-lock.json).
# The Windows build (preset "windows") cross-compiles with mingw-w64, uses the host's
# header-only libraries and GoogleTest's sources, and runs its tests under Wine.
# Runs apt-get as root directly, otherwise through sudo; prints what it does.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev
  libfmt-dev nlohmann-json3-dev libssl-dev libboost-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libserialport-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  nodejs npm chromium fonts-noto-cjk
  tftpd-hpa tftp-hpa iproute2 xvfb xauth binutils imagemagick pkexec dbus-daemon
  g++-mingw-w64-x86-64-posix wine64 googletest socat zip
)
# NetworkManager for the tests of the helper's NetworkManager backend, which start their own
# inside namespaces they make. Installed only where no systemd runs: there the package would
# start the machine's own NetworkManager, which would take over its network (those tests skip).
if [ ! -d /run/systemd/system ]; then
  packages+=(network-manager)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine that already has a newer Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: Debian packages present"
fi

# The package's own tftpd service is not used: tests start their own server.
if command -v systemctl >/dev/null && systemctl is-active --quiet tftpd-hpa 2>/dev/null; then
  as_root systemctl stop tftpd-hpa || true
fi

if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    echo "setup: installing npm packages (frontend)"
    (cd frontend && npm ci --no-audit --no-fund)
  fi
fi
