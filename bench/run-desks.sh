#!/usr/bin/env bash
# Cards per second with several front desks on one PostgreSQL database against one desk with as
# many encoders: two programs with two encoders each, and one program with four, the stand-in
# taking 200 ms a card on every port. 8 clients send IssueCard (UseNativeDoorlockDb=1,
# SaveDoorlockRecord=1, a new connection per request), spread evenly over the encoders; each
# encoder has a room of its own, so only the hold itself (in the program, and on the database
# across programs) is in the way, never another card of the same room. Prints cards per second
# (answers with ResultCode 200) and p99. The set-ups take turns in each round; medians of the
# rounds, with their ranges.
#
#   DOORLOCK_TEST_PG_PORT=<port> bench/run-desks.sh [seconds per run, default 10] [ROUNDS, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
seconds="${1:-10}"
rounds="${2:-3}"
pg_port="${DOORLOCK_TEST_PG_PORT:?a PostgreSQL cluster (scripts/pg-test-cluster.sh start DIR PORT)}"
bin=build/bin
gen=build/bench/loadgen
clients=8
delay_ms=200
database="doorlock_bench_desks_$$"
psql_at() { psql -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U doorlock -d "$1" "${@:2}"; }

work="$(mktemp -d /tmp/doorlock-desks-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  psql_at postgres -c "drop database if exists $database with (force)" >/dev/null 2>&1 || true
}
trap cleanup EXIT
psql_at postgres -c "create database $database"
psql_at "$database" -f db/postgresql-schema.sql >/dev/null

ports=()
start_desk() {  # $1: name, $2: encoders (1..N on COM1..COMN)
  local folder="$work/$1" further="" sections="" n
  rm -rf "$folder" && cp -r "$bin" "$folder"
  for n in $(seq 2 "$2"); do
    further+="${further:+,}$n"
    sections+="[Encoder:$n]\r\nPortName=COM$n\r\n"
  done
  printf '[SysOption]\r\nDoorlockPortNo=0\r\n[Database]\r\nDriver=postgresql\r\nDatabaseName=%s\r\nHostName=127.0.0.1\r\nPort=%s\r\nUserName=doorlock\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nEncoders=%s\r\n%b' \
    "$database" "$pg_port" "$further" "$sections" > "$folder/Option.ini"
  for n in $(seq 1 "$2"); do
    mkdir -p "$folder/T307V9Sim/COM$n"
    head -c 28 /dev/zero > "$folder/T307V9Sim/COM$n/card"
    echo "$delay_ms" > "$folder/T307V9Sim/COM$n/delay"
  done
  "$folder/DoorlockInterface" --headless > "$folder/stdout.txt" 2>&1 &
  pids+=($!)
  wait_for_port "$folder/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$folder/stdout.txt" >&2; exit 1; }
  ports+=("$port")
}
stop_desks() {
  for pid in "${pids[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
  pids=(); ports=()
}

# loadgen on desk port $1 with $2 clients for encoders 1..$3, rooms from $4 on.
load() {
  local args=() n
  for n in $(seq 1 "$3"); do
    local room=$(( $4 + n ))
    args+=(--request "<DoorRequest type=\"IssueCard\" encoder=\"$n\"><A/><B>R$room</B><C>00</C><D>01</D><E>$room</E><F>G</F><G>2009-03-15</G><H>14:35</H><I>2099-03-17</I><J>12:00</J><K>0</K></DoorRequest>")
  done
  "$gen" --port "$1" --clients "$2" --seconds "$seconds" "${args[@]}" | head -1
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
range() { tr ' ' '\n' | grep . | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }

declare -A cards=() p99=()
setups=(1x4 2x2)
for _ in $(seq "$rounds"); do
  for setup in "${setups[@]}"; do
    if [ "$setup" = 1x4 ]; then
      start_desk one 4
      out=$(load "${ports[0]}" "$clients" 4 100)
      c=$(echo "$out" | field ok_per_s); p=$(echo "$out" | field p99_us)
    else
      start_desk a 2
      start_desk b 2
      load "${ports[0]}" $((clients / 2)) 2 100 > "$work/a.out" &
      la=$!
      load "${ports[1]}" $((clients / 2)) 2 102 > "$work/b.out" &
      lb=$!
      wait "$la" "$lb"
      c=$(cat "$work/a.out" "$work/b.out" | field ok_per_s | awk '{s += $1} END {printf "%.2f", s}')
      p=$(cat "$work/a.out" "$work/b.out" | field p99_us | sort -g | tail -1)
    fi
    stop_desks
    cards[$setup]+=" $c"
    p99[$setup]+=" $p"
  done
done

echo "IssueCard, UseNativeDoorlockDb=1 and SaveDoorlockRecord=1 on one PostgreSQL database (loopback),"
echo "$clients clients spread over 4 encoders, a room each, the stand-in taking ${delay_ms} ms a card;"
echo "${seconds}s per run, median of ${rounds} rounds taking turns"
printf '%-28s %10s %10s  %s\n' set-up cards/s p99_ms "cards/s range; p99_ms range"
for setup in "${setups[@]}"; do
  name=$([ "$setup" = 1x4 ] && echo "one desk, 4 encoders" || echo "two desks, 2 encoders each")
  printf '%-28s %10s %10.0f  %s; %s\n' "$name" "$(echo "${cards[$setup]}" | median)" \
    "$(awk "BEGIN{print $(echo "${p99[$setup]}" | median) / 1000}")" "$(echo "${cards[$setup]}" | range)" \
    "$(echo "${p99[$setup]}" | range | awk -F- '{printf "%.0f-%.0f", $1 / 1000, $2 / 1000}')"
done
