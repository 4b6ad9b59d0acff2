#!/usr/bin/env bash
# Measures the program against the framing-only baseline server with the same load generator:
# ReadCard (WriteLog on and off) at 1, 4 and 16 concurrent clients, each request on a new
# connection, with the encoder library in its helper process (the program) and loaded into the
# program itself (a build for this comparison only), and, when the build has the Windows helper and
# wine64 is installed, the stand-in's 64-bit DLL in the Windows helper under Wine (WriteLog on;
# one Wine prefix for the run, made at its first start); 1,000 idle connections opened one after another and held while 4 clients are
# served; IssueCard with both database options on. Prints every figure and the ratios.
# Two baselines: the framing on the program's own listener (ratios rps/base and p99/base), and
# the framing in the simplest server, a new thread per connection (ratios rps/tpc, p99/tpc).
#
# With REPEATS above 1 every ReadCard figure is measured that many times, the servers taking
# turns in each round, and the median rps and median p99 are shown (each with its range).
#
#   bench/run-throughput.sh [seconds per run, default 5] [REPEATS, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
seconds="${1:-5}"
repeats="${2:-1}"
bin=build/bin
gen=build/bench/loadgen
ulimit -n 8192

work="$(mktemp -d /tmp/doorlock-bench-XXXXXX)"
server_pid=""
bench_wine=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true
  [ -z "$bench_wine" ] || tests/e2e/wine-prefix.sh end "$bench_wine"
  rm -rf "$work"
}
trap cleanup EXIT

port=""
read_request='<DoorRequest type="ReadCard"/>'

start_program() {  # $1: extra [DoorlockOption] lines, $2: WriteLog, $3: executable (default the program)
  rm -rf "$work/prog" && cp -r "$bin" "$work/prog"
  cp build/bench/DoorlockInterfaceInProcess "$work/prog/"
  [ ! -f "$bin/windows/x64/libInterfaceT307V9.dll" ] || cp "$bin/windows/x64/libInterfaceT307V9.dll" "$work/prog/"
  printf '[SysOption]\r\nDoorlockPortNo=0\r\nWriteLog=%s\r\n[DoorlockOption]\r\n%b' "$2" "$1" \
    > "$work/prog/Option.ini"
  "$work/prog/${3:-DoorlockInterface}" --headless > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  # The program names the port the system gave it once the listener is bound.
  wait_for_port "$work/prog/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$work/prog/stdout.txt" >&2; exit 1; }
  # A card on the encoder, so that ReadCard succeeds.
  # The stay ends far ahead: with UseNativeDoorlockDb the card starts now, and a stay already
  # over is refused.
  "$bin/pms-client" --port "$port" issue --room-no 0101 --checkin "2009-03-15 14:35" \
    --checkout "2099-03-17 12:00" > /dev/null
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
start_baseline() {  # $@: extra arguments; sets port
  build/bench/baseline_server 0 "$answer_bytes" "$@" > "$work/baseline.txt" &
  server_pid=$!
  wait_for_port "$work/baseline.txt" 'port: '
  [ -n "$port" ] || { echo "the baseline did not start" >&2; exit 1; }
}
measure() {  # $1: clients; prints the load generator's line
  "$gen" --port "$port" --clients "$1" --seconds "$seconds" --request "$read_request"
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

start_program "" 1
answer_bytes=$(( $("$bin/pms-client" --port "$port" read | wc -c) ))  # newline counts as the zero byte
stop_server

echo "ReadCard, a new connection per request, ${seconds}s per run, median of ${repeats}; answer ${answer_bytes} bytes"
printf '%-8s %-24s %8s %8s %8s %8s %8s %8s  %s\n' clients server rps p99_us rps/base \
  p99/base rps/tpc p99/tpc "rps range; p99 range"
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
range() { tr ' ' '\n' | grep . | sort -n | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }
servers=(baseline tpc helper1 inproc1 helper0 inproc0)
declare -A names=([baseline]="baseline" [tpc]="baseline new thread" [helper1]="helper WriteLog=1"
  [inproc1]="in-process WriteLog=1" [helper0]="helper WriteLog=0" [inproc0]="in-process WriteLog=0"
  [wine1]="Wine helper WriteLog=1")
if [ -f "$bin/windows/x64/libInterfaceT307V9.dll" ] && { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
  servers+=(wine1)
  bench_wine="$work/wine"
  export WINEPREFIX="$bench_wine"
  tests/e2e/wine-prefix.sh make "$WINEPREFIX" > /dev/null 2>&1
fi
for clients in 1 4 16; do
  declare -A rps=() p99=()
  for _ in $(seq "$repeats"); do
    for server in "${servers[@]}"; do
      case $server in
        baseline) start_baseline ;;
        tpc) start_baseline --thread-per-connection ;;
        helper1) start_program "" 1 DoorlockInterface ;;
        inproc1) start_program "" 1 DoorlockInterfaceInProcess ;;
        helper0) start_program "" 0 DoorlockInterface ;;
        inproc0) start_program "" 0 DoorlockInterfaceInProcess ;;
        wine1) start_program 'Library=libInterfaceT307V9.dll\r\n' 1 DoorlockInterface ;;
      esac
      out=$(measure "$clients")
      stop_server
      rps[$server]+=" $(echo "$out" | field rps)"
      p99[$server]+=" $(echo "$out" | field p99_us)"
    done
  done
  base_rps=$(echo "${rps[baseline]}" | median); base_p99=$(echo "${p99[baseline]}" | median)
  tpc_rps=$(echo "${rps[tpc]}" | median); tpc_p99=$(echo "${p99[tpc]}" | median)
  for server in "${servers[@]}"; do
    r=$(echo "${rps[$server]}" | median); p=$(echo "${p99[$server]}" | median)
    printf '%-8s %-24s %8s %8s %8.2f %8.2f %8.2f %8.2f  %s; %s\n' "$clients" "${names[$server]}" \
      "$r" "$p" "$(awk "BEGIN{print $r / $base_rps}")" "$(awk "BEGIN{print $p / $base_p99}")" \
      "$(awk "BEGIN{print $r / $tpc_rps}")" "$(awk "BEGIN{print $p / $tpc_p99}")" \
      "$(echo "${rps[$server]}" | range)" "$(echo "${p99[$server]}" | range)"
  done
  unset rps p99
done

echo
echo "1000 idle connections opened one after another, then held open while 4 clients send ReadCard"
start_program "" 1
"$gen" --port "$port" --clients 4 --seconds "$seconds" --request "$read_request" --idle 1000 \
  --server-pid "$server_pid"
stop_server

echo
echo "IssueCard with UseNativeDoorlockDb=1 and SaveDoorlockRecord=1 (SQLite Client.db)"
issue='<DoorRequest type="IssueCard"><A/><B>R</B><C>00</C><D>01</D><E>0101</E><F>G</F><G>2009-03-15</G><H>14:35</H><I>2099-03-17</I><J>12:00</J><K>0</K></DoorRequest>'
for clients in 4 16; do
  start_program 'UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' 1
  "$gen" --port "$port" --clients "$clients" --seconds "$seconds" --request "$issue"
  stop_server
done
