#!/usr/bin/env bash
# Cards per second with several encoders. The stand-in encoder takes 200 ms for each card on every
# port; 8 clients send IssueCard (UseNativeDoorlockDb=1, SaveDoorlockRecord=1, a new connection
# per request), spread evenly over 1, 2 and 4 encoders: each client's requests name its encoder
# (encoder="N") and a room of that encoder's own, so no two encoders wait for the same room.
# Prints cards per second (answers with ResultCode 200), the ratio to one encoder and p99.
# Then 4 encoders of which the fourth hangs (its port's "hang" file): the cards per second of the
# other three, and the ratio to the same three without the hang.
#
# With ROUNDS above 1 every figure is measured that many times, the set-ups taking turns in each
# round, and the medians are shown (with their ranges).
#
#   bench/run-encoders.sh [seconds per run, default 10] [ROUNDS, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
seconds="${1:-10}"
rounds="${2:-1}"
bin=build/bin
gen=build/bench/loadgen
clients=8
delay_ms=200
# A request to the hung encoder is answered "500" after this; the load generator's last ones
# finish within it once the run is over.
timeout_s=5

work="$(mktemp -d /tmp/doorlock-encoders-XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=""

start_program() {  # $1: encoders (named 1..N, on COM1..COMN), $2: the name of one that hangs, or ""
  rm -rf "$work/prog" && cp -r "$bin" "$work/prog"
  local further="" sections="" n
  for n in $(seq 2 "$1"); do
    further+="${further:+,}$n"
    sections+="[Encoder:$n]\r\nPortName=COM$n\r\n"
  done
  printf '[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nEncoderTimeoutSeconds=%s\r\nEncoders=%s\r\n%b' \
    "$timeout_s" "$further" "$sections" > "$work/prog/Option.ini"
  for n in $(seq 1 "$1"); do
    local folder="$work/prog/T307V9Sim/COM$n"
    mkdir -p "$folder"
    head -c 28 /dev/zero > "$folder/card"
    echo "$delay_ms" > "$folder/delay"
  done
  [ -z "$2" ] || echo > "$work/prog/T307V9Sim/COM$2/hang"
  "$work/prog/DoorlockInterface" --headless > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  # The program names the port the system gave it once the listener is bound.
  wait_for_port "$work/prog/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$work/prog/stdout.txt" >&2; exit 1; }
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }

measure() {  # $1: encoders; prints the load generator's lines
  local args=() n
  for n in $(seq 1 "$1"); do
    # The stay ends far ahead: with UseNativeDoorlockDb the card starts now.
    args+=(--request "<DoorRequest type=\"IssueCard\" encoder=\"$n\"><A/><B>R$n</B><C>00</C><D>01</D><E>010$n</E><F>G</F><G>2009-03-15</G><H>14:35</H><I>2099-03-17</I><J>12:00</J><K>0</K></DoorRequest>")
  done
  "$gen" --port "$port" --clients "$clients" --seconds "$seconds" "${args[@]}"
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
# The cards per second of the first three encoders (requests 0 to 2).
first_three() { grep -E '^request=[012] ' | field ok_per_s | awk '{s += $1} END {printf "%.2f\n", s}'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
range() { tr ' ' '\n' | grep . | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }

declare -A cards=() p99=() three=()
setups=(1 2 4 4hung)
for _ in $(seq "$rounds"); do
  for setup in "${setups[@]}"; do
    if [ "$setup" = 4hung ]; then start_program 4 4; encoders=4; else start_program "$setup" ""; encoders=$setup; fi
    out=$(measure "$encoders")
    stop_server
    summary=$(echo "$out" | head -1)
    cards[$setup]+=" $(echo "$summary" | field ok_per_s)"
    p99[$setup]+=" $(echo "$summary" | field p99_us)"
    if [ "$encoders" = 4 ]; then three[$setup]+=" $(echo "$out" | first_three)"; fi
  done
done

echo "IssueCard, UseNativeDoorlockDb=1 and SaveDoorlockRecord=1 (SQLite Client.db), $clients clients"
echo "spread over the encoders, the stand-in taking ${delay_ms} ms a card; ${seconds}s per run, median of ${rounds}"
printf '%-10s %10s %8s %10s  %s\n' encoders cards/s ratio p99_ms "cards/s range; p99_ms range"
one=$(echo "${cards[1]}" | median)
for setup in 1 2 4; do
  c=$(echo "${cards[$setup]}" | median); p=$(echo "${p99[$setup]}" | median)
  printf '%-10s %10s %8.2f %10.0f  %s; %s\n' "$setup" "$c" "$(awk "BEGIN{print ($one > 0) ? $c / $one : 0}")" \
    "$(awk "BEGIN{print $p / 1000}")" "$(echo "${cards[$setup]}" | range)" \
    "$(echo "${p99[$setup]}" | range | awk -F- '{printf "%.0f-%.0f", $1 / 1000, $2 / 1000}')"
done

echo
echo "4 encoders, the fourth hung (EncoderTimeoutSeconds=$timeout_s): the other three's cards per second"
printf '%-24s %10s %8s  %s\n' "" cards/s ratio "range"
free=$(echo "${three[4]}" | median)
hung=$(echo "${three[4hung]}" | median)
printf '%-24s %10s %8s  %s\n' "three, none hung" "$free" "1.00" "$(echo "${three[4]}" | range)"
printf '%-24s %10s %8.2f  %s\n' "three, beside the hung" "$hung" \
  "$(awk "BEGIN{print ($free > 0) ? $hung / $free : 0}")" "$(echo "${three[4hung]}" | range)"
