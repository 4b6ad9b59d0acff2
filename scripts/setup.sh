#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (as root or through sudo), then configures and
# builds the given CMake preset (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6sql6-sqlite
  libqt6sql6-psql libpq-dev libqt6sql6-odbc libsqliteodbc unixodbc sqlite3 postgresql
  libasio-dev libpugixml-dev libsodium-dev libsystemd-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-svg-dev qt6-translations-l10n
  xvfb xauth fonts-wqy-microhei locales
  dpkg-dev file lintian systemd
  # the packages' man pages from --help, the desktop entry's check, promtool for /metrics
  help2man desktop-file-utils prometheus
  # the unit under a real systemd in a container (scripts/check-service.sh)
  systemd-container debootstrap
  # The Windows builds of the encoder helper and the stand-in DLL, and Wine to test them.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64
)
# The fuzz build: clang with its fuzzer and sanitizer run-time libraries, and the symbolizer that
# makes their reports readable.
if [ "$preset" = fuzz ]; then packages+=(clang-14 libclang-rt-14-dev llvm-14); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests read numbers under a locale whose decimal point is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  "${sudo_cmd[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || true
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
