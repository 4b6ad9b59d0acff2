#!/usr/bin/env bash
# What a fresh Wine process costs right after the last one of its prefix was killed (as a helper
# is after a hang or a crash), with the prefix's server as Wine starts it (it ends its daemons a
# second after the last process, and itself soon after) and kept by `wineserver -p` (as the
# program keeps it). For each delay after the kill: the fresh process's time, or "failed" when it
# printed nothing.
#
#   bench/wine-restart.sh [rounds, default 2]      (makes a prefix of its own in /tmp)
#   DELAYS="1.3 1.4 1.5" bench/wine-restart.sh 6   (other delays, in seconds)
set -uo pipefail
rounds="${1:-2}"
delays="${DELAYS:-0.2 0.6 0.8 1.0 1.1 1.2 1.3 1.4 1.6 2.0}"
count=$(echo $delays | wc -w)
loader="$(command -v wine64 || echo /usr/lib/wine/wine64)"
server="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
[ -x "$loader" ] || { echo "Wine is not installed (wine64)" >&2; exit 2; }
export WINEPREFIX="$(mktemp -d /tmp/doorlock-wine-restart-XXXXXX)" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$server" -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
echo "making a prefix in $WINEPREFIX ..." >&2
"$loader" wineboot -i >/dev/null 2>&1; "$server" -w

run() {  # $1: label; the server mode is already set
  local failed=0 slow=0 line=""
  for ((r = 0; r < rounds; r++)); do
    for d in $delays; do
      setsid "$loader" cmd /c "ping -n 30 127.0.0.1 >nul" </dev/null >/dev/null 2>&1 &
      sleep 2.5
      pkill -9 -f "ping -n 30 127.0.0.1" ; pkill -9 -f "start.exe /exec cmd /c ping"
      sleep "$d"
      local s e out t
      s=$(date +%s%N)
      out=$(timeout 20 "$loader" cmd /c echo hi 2>/dev/null | tr -d '\r\n')
      e=$(date +%s%N)
      t=$(( (e - s) / 1000000 ))
      if [ "$out" != hi ]; then failed=$((failed + 1)); line+=" ${d}s:failed"; else line+=" ${d}s:${t}ms"; fi
      [ "$t" -ge 1000 ] && slow=$((slow + 1))
      sleep 2.2
    done 2>/dev/null
  done
  printf '%-34s failed %d, over 1 s %d of %d;%s\n' "$1" "$failed" "$slow" $((rounds * count)) "$line"
}
run "server as Wine starts it"
"$server" -p
run "server kept (wineserver -p)"
