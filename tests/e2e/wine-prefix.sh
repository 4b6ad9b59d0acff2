#!/bin/sh
# The Wine prefix the end-to-end tests of the Windows helper share, made once per test run:
#   wine-prefix.sh make DIR   a fresh prefix in DIR (nothing when Wine is not installed)
#   wine-prefix.sh end DIR    ends the prefix's Wine server, so no Wine process outlives the run
set -u
action="$1"
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
loader="$(command -v wine64 || true)"
[ -n "$loader" ] || [ ! -x /usr/lib/wine/wine64 ] || loader=/usr/lib/wine/wine64
server="$(command -v wineserver || true)"
[ -n "$loader" ] && [ -n "$server" ] || exit 0
case "$action" in
  make)
    "$server" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
    "$loader" wineboot -i && "$server" -w ;;
  end)
    "$server" -k 2>/dev/null
    exit 0 ;;
esac
