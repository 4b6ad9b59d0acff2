#!/usr/bin/env bash
# System calls the program makes per ReadCard, by name: the headless program with the stand-in
# encoder in its helper, one client sending N ReadCards (each on a new connection, as a PMS does),
# and `strace -c -f -p` on the program for exactly that run (the helper process is not counted).
# Once with WriteLog=1, once with WriteLog=0. A figure that does not depend on how busy the
# machine is; strace slows every call, so times and rates from this run mean nothing. Calls
# fewer than one per 200 requests (thread starts, the log's disk-space look) are left out of the
# table but not of the total; "failed" counts the calls that returned an error.
#
#   bench/syscalls.sh [N, default 2000] [program folder, default build/bin]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
requests="${1:-2000}"
bin="${2:-build/bin}"
gen=build/bench/loadgen
command -v strace > /dev/null || { echo "strace is not installed" >&2; exit 1; }

work="$(mktemp -d /tmp/doorlock-syscalls-XXXXXX)"
server_pid=""
strace_pid=""
cleanup() {
  [ -z "$strace_pid" ] || kill "$strace_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

count() {  # $1: WriteLog
  rm -rf "$work/prog" && cp -r "$bin" "$work/prog"
  printf '[SysOption]\r\nDoorlockPortNo=0\r\nWriteLog=%s\r\n' "$1" > "$work/prog/Option.ini"
  "$work/prog/DoorlockInterface" --headless > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  wait_for_port "$work/prog/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$work/prog/stdout.txt" >&2; exit 1; }
  # A card on the encoder, so that ReadCard succeeds; then a few requests so that the threads
  # a request needs are there before counting starts.
  "$bin/pms-client" --port "$port" issue --room-no 0101 --checkin "2009-03-15 14:35" \
    --checkout "2099-03-17 12:00" > /dev/null
  "$gen" --port "$port" --clients 1 --warmup 0 --requests 50 > /dev/null

  strace -c -f -p "$server_pid" -o "$work/strace.txt" 2> "$work/strace-err.txt" &
  strace_pid=$!
  # strace names each thread it has attached to; counting begins once it has them all.
  local threads; threads=$(ls "/proc/$server_pid/task" | wc -l)
  for _ in $(seq 200); do
    [ "$(grep -c attached "$work/strace-err.txt" || true)" -ge "$threads" ] && break
    sleep 0.05
  done
  local out; out=$("$gen" --port "$port" --clients 1 --warmup 0 --requests "$requests")
  kill -INT "$strace_pid"; wait "$strace_pid" 2>/dev/null || true; strace_pid=""
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""

  local answered; answered=$(echo "$out" | sed -n 's/.*requests=\([0-9]*\).*/\1/p')
  echo "WriteLog=$1: $answered ReadCards answered (errors=$(echo "$out" | sed -n 's/.*errors=\([0-9]*\).*/\1/p'))"
  # strace -c: % time, seconds, usecs/call, calls, [errors,] syscall; the total line last.
  awk -v n="$answered" '
    /^-/ || /^%/ || $NF == "total" || NF < 5 { next }
    { calls = $4; errs = (NF == 6 ? $5 : 0); name = $NF
      total += calls; terr += errs
      if (calls / n >= 0.005) printf "%-16s %8.2f %8.2f\n", name, calls / n, errs / n | "sort -k2,2nr -k1,1" }
    BEGIN { printf "%-16s %8s %8s\n", "syscall", "per_req", "failed" }
    END { close("sort -k2,2nr -k1,1"); printf "%-16s %8.2f %8.2f\n", "total", total / n, terr / n }' \
    "$work/strace.txt"
  echo
}

count 1
count 0
