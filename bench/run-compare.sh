#!/usr/bin/env bash
# Compares two builds of the program (two program folders, e.g. before and after a change) under
# the same load, the two taking turns in every round: ReadCard with WriteLog on and off at 1, 4
# and 16 clients (a new connection per request), and IssueCard with both database options on at
# 4 and 16 clients. Prints the median rps and p99 of each with their ranges, and B's median as a
# ratio of A's.
#
#   bench/run-compare.sh FOLDER_A FOLDER_B [seconds per run, default 5] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
[ $# -ge 2 ] || { echo "usage: bench/run-compare.sh FOLDER_A FOLDER_B [seconds] [rounds]" >&2; exit 2; }
folders=("$1" "$2")
seconds="${3:-5}"
rounds="${4:-3}"
gen=build/bench/loadgen
ulimit -n 8192

work="$(mktemp -d /tmp/doorlock-compare-XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

start_program() {  # $1: folder, $2: WriteLog, $3: extra [DoorlockOption] lines
  rm -rf "$work/prog" && cp -r "$1" "$work/prog"
  printf '[SysOption]\r\nDoorlockPortNo=0\r\nWriteLog=%s\r\n[DoorlockOption]\r\n%b' "$2" "$3" \
    > "$work/prog/Option.ini"
  "$work/prog/DoorlockInterface" --headless > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  wait_for_port "$work/prog/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program in $1 did not start:" >&2; cat "$work/prog/stdout.txt" >&2; exit 1; }
  "$1/pms-client" --port "$port" issue --room-no 0101 --checkin "2009-03-15 14:35" \
    --checkout "2099-03-17 12:00" > /dev/null
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
range() { tr ' ' '\n' | grep . | sort -n | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }

read_request='<DoorRequest type="ReadCard"/>'
issue_request='<DoorRequest type="IssueCard"><A/><B>R</B><C>00</C><D>01</D><E>0101</E><F>G</F><G>2009-03-15</G><H>14:35</H><I>2099-03-17</I><J>12:00</J><K>0</K></DoorRequest>'
echo "A = $1"
echo "B = $2"
echo "${seconds}s per run, median of ${rounds} rounds, A and B taking turns"
printf '%-34s %8s %8s %8s %8s %7s %7s  %s\n' load rpsA rpsB p99A p99B "B/A" "p99B/A" \
  "rps ranges A; B"
for load in "ReadCard WriteLog=1:1:1:" "ReadCard WriteLog=1:4:1:" "ReadCard WriteLog=1:16:1:" \
            "ReadCard WriteLog=0:1:0:" "ReadCard WriteLog=0:4:0:" "ReadCard WriteLog=0:16:0:" \
            "IssueCard, both database options:4:1:UseNativeDoorlockDb=1\\r\\nSaveDoorlockRecord=1\\r\\n" \
            "IssueCard, both database options:16:1:UseNativeDoorlockDb=1\\r\\nSaveDoorlockRecord=1\\r\\n"; do
  IFS=: read -r name clients log extra <<< "$load"
  request=$read_request
  [[ $name == IssueCard* ]] && request=$issue_request
  declare -A rps=() p99=()
  for _ in $(seq "$rounds"); do
    for side in 0 1; do
      start_program "${folders[$side]}" "$log" "$extra"
      out=$("$gen" --port "$port" --clients "$clients" --seconds "$seconds" --request "$request")
      stop_server
      rps[$side]+=" $(echo "$out" | field rps)"
      p99[$side]+=" $(echo "$out" | field p99_us)"
    done
  done
  ra=$(echo "${rps[0]}" | median); rb=$(echo "${rps[1]}" | median)
  pa=$(echo "${p99[0]}" | median); pb=$(echo "${p99[1]}" | median)
  printf '%-34s %8s %8s %8s %8s %7.2f %7.2f  %s; %s\n' "$name, $clients clients" "$ra" "$rb" "$pa" "$pb" \
    "$(awk "BEGIN{print $rb / $ra}")" "$(awk "BEGIN{print $pb / $pa}")" \
    "$(echo "${rps[0]}" | range)" "$(echo "${rps[1]}" | range)"
  unset rps p99
done
