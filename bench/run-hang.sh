#!/usr/bin/env bash
# How long a ReadCard takes to be answered once the encoder hangs, against EncoderTimeoutSeconds:
# for each setting, the stand-in's COM1 is made to hang and one ReadCard is timed from the
# client's side (connect to answer), then a second one queued behind it. Prints one line per run.
#
#   bench/run-hang.sh [settings, default "1 2 5"] [repeats, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
settings="${1:-1 2 5}"
repeats="${2:-3}"
bin=build/bin
work="$(mktemp -d /tmp/doorlock-hang-XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=$((30000 + RANDOM % 20000))
now_ms() { date +%s%3N; }
timed() {  # one ReadCard; its milliseconds from connect to answer go to $1
  local s; s=$(now_ms)
  "$work/prog/pms-client" --port "$port" read > /dev/null 2>&1 || true
  echo $(( $(now_ms) - s )) > "$1"
}

printf '%-8s %-6s %12s %12s\n' setting run first_ms queued_ms
for setting in $settings; do
  rm -rf "$work/prog" && cp -r "$bin" "$work/prog"
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nEncoderTimeoutSeconds=%s\r\n' \
    "$port" "$setting" > "$work/prog/Option.ini"
  "$work/prog/DoorlockInterface" --headless > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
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
