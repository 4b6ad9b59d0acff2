#!/usr/bin/env bash
# Sets everything up, builds, and makes the Debian packages with CPack under build/package/:
# doorlock-interface_<version>_<arch>.deb (the service, no desktop libraries) and
# doorlock-interface-gui_<version>_<arch>.deb (the windowed program). The last two lines printed
# are their paths, in that order.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default >&2
rm -rf build/package
cpack --config build/CPackConfig.cmake -B build/package >&2
for name in doorlock-interface doorlock-interface-gui; do
  realpath build/package/"$name"_*.deb
done
