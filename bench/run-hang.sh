#!/usr/bin/env bash
# How long a ReadCard takes to be answered once the encoder hangs, against EncoderTimeoutSeconds:
# for each setting, the stand-in's COM1 is made to hang and one ReadCard is timed from the
# client's side (connect to answer), then a second one queued behind it. Prints one line per run.
# Last, with the default setting (15 s), the program is stopped (SIGTERM) while a ReadCard hangs:
# the time from the signal to the answer and to the program's end, against the stop's 5 s.
#
#   bench/run-hang.sh [settings, default "1 2 5"] [repeats, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
settings="${1:-1 2 5}"
repeats="${2:-3}"
bin=build/bin
work="$(mktemp -d /tmp/doorlock-hang-XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=""
now_ms() { date +%s%3N; }
timed() {  # one ReadCard; its milliseconds from connect to answer go to $1
  local s; s=$(now_ms)
  "$work/prog/pms-client" --port "$port" read > /dev/null 2>&1 || true
  echo $(( $(now_ms) - s )) > "$1"
}

start_program() {  # $1: EncoderTimeoutSeconds
  rm -rf "$work/prog" && cp -r "$bin" "$work/prog"
  printf '[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nEncoderTimeoutSeconds=%s\r\n' \
    "$1" > "$work/prog/Option.ini"
  "$work/prog/DoorlockInterface" --headless > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  # The program names the port the system gave it once the listener is bound.
  wait_for_port "$work/prog/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$work/prog/stdout.txt" >&2; exit 1; }
}

printf '%-8s %-6s %12s %12s\n' setting run first_ms queued_ms
for setting in $settings; do
  start_program "$setting"
  for run in $(seq "$repeats"); do
    "$work/prog/t307v9-sim" --dir "$work/prog/T307V9Sim" hang COM1 > /dev/null
    timed "$work/first" & first=$!
    sleep 0.1
    timed "$work/queued"
    wait "$first" || true
    "$work/prog/t307v9-sim" --dir "$work/prog/T307V9Sim" unhang COM1 > /dev/null
    printf '%-8s %-6s %12s %12s\n' "$setting" "$run" "$(cat "$work/first")" "$(cat "$work/queued")"
  done
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
done

echo
printf '%-6s %8s %16s %16s\n' run answer answer_ms exit_ms
for run in $(seq "$repeats"); do
  start_program 15
  "$work/prog/t307v9-sim" --dir "$work/prog/T307V9Sim" hang COM1 > /dev/null
  ( "$work/prog/pms-client" --port "$port" read > "$work/answer" 2>&1 || true; now_ms > "$work/answered" ) &
  client=$!
  for _ in $(seq 400); do [ -e "$work/prog/T307V9Sim/COM1/hanging" ] && break; sleep 0.01; done
  signalled=$(now_ms)
  kill -TERM "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
  ended=$(now_ms)
  wait "$client" || true
  code=$(sed -n 's/.*<ResultCode>\([0-9]*\)<.*/\1/p' "$work/answer")
  printf '%-6s %8s %16s %16s\n' "$run" "${code:-none}" $(( $(cat "$work/answered") - signalled )) \
    $(( ended - signalled ))
done
