#!/usr/bin/env bash
# Sets everything up, builds, and makes the Debian package doorlock-interface_<version>_<arch>.deb
# with CPack under build/package/. The package's path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default >&2
rm -rf build/package
cpack --config build/CPackConfig.cmake -B build/package >&2
deb="$(ls build/package/doorlock-interface_*.deb)"
realpath "$deb"
