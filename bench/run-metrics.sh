#!/usr/bin/env bash
# What the figures cost: ReadCard throughput with the metrics endpoint on (MetricsPort set, every
# request counted) and off, at 1 and 16 clients (a new connection per request), the two taking
# turns in every round of the same run (first one, then the other), as bench/run-compare.sh does
# for two builds; then the
# /metrics answer's time once 10,000 requests or more are counted (bench metrics_latency).
# Prints the median rps and p99 of each with their ranges, and on/off.
#
#   bench/run-metrics.sh [seconds per run, default 5] [rounds, default 4] [scrapes, default 1000]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
seconds="${1:-5}"
rounds="${2:-4}"
scrapes="${3:-1000}"
bin=build/bin
gen=build/bench/loadgen
ulimit -n 8192

work="$(mktemp -d /tmp/doorlock-metrics-XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A port for the metrics that nothing listens on now.
metrics_port=""
for candidate in $(seq 19187 19287); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then metrics_port=$candidate; break; fi
done
[ -n "$metrics_port" ] || { echo "no free port for the metrics" >&2; exit 1; }

start_program() {  # $1: MetricsPort (0: off)
  rm -rf "$work/prog" && cp -r "$bin" "$work/prog"
  printf '[SysOption]\r\nDoorlockPortNo=0\r\nWriteLog=1\r\nMetricsPort=%s\r\n' "$1" > "$work/prog/Option.ini"
  "$work/prog/doorlock-interfaced" > "$work/prog/stdout.txt" 2>&1 &
  server_pid=$!
  wait_for_port "$work/prog/stdout.txt" '监听端口: '
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$work/prog/stdout.txt" >&2; exit 1; }
  # A card on the encoder, so that ReadCard succeeds.
  "$bin/pms-client" --port "$port" issue --room-no 0101 --checkin "2009-03-15 14:35" \
    --checkout "2099-03-17 12:00" > /dev/null
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
range() { tr ' ' '\n' | grep . | sort -n | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }

read_request='<DoorRequest type="ReadCard"/>'
echo "ReadCard, WriteLog=1, ${seconds}s per run, median of ${rounds} rounds, off and on taking turns"
printf '%-22s %8s %8s %8s %8s %7s %7s  %s\n' load rpsOff rpsOn p99Off p99On "on/off" "p99on/off" \
  "rps ranges off; on"
for clients in 1 16; do
  declare -A rps=() p99=()
  for round in $(seq "$rounds"); do
    # Each run leaves its connections in TIME_WAIT for the next: the order changes every round,
    # so that neither side always comes second.
    order="0 1"
    [ $((round % 2)) -eq 0 ] && order="1 0"
    for side in $order; do
      start_program "$([ "$side" = 1 ] && echo "$metrics_port" || echo 0)"
      out=$("$gen" --port "$port" --clients "$clients" --seconds "$seconds" --request "$read_request")
      stop_server
      rps[$side]+=" $(echo "$out" | field rps)"
      p99[$side]+=" $(echo "$out" | field p99_us)"
    done
  done
  ra=$(echo "${rps[0]}" | median); rb=$(echo "${rps[1]}" | median)
  pa=$(echo "${p99[0]}" | median); pb=$(echo "${p99[1]}" | median)
  printf '%-22s %8s %8s %8s %8s %7.3f %7.2f  %s; %s\n' "ReadCard, $clients clients" "$ra" "$rb" "$pa" "$pb" \
    "$(awk "BEGIN{print $rb / $ra}")" "$(awk "BEGIN{print $pb / $pa}")" \
    "$(echo "${rps[0]}" | range)" "$(echo "${rps[1]}" | range)"
  unset rps p99
done

echo "GET /metrics after 10,000 ReadCards or more, ${scrapes} scrapes on one connection"
start_program "$metrics_port"
counted=0
while [ "$counted" -lt 10000 ]; do
  "$gen" --port "$port" --clients 16 --seconds 2 --request "$read_request" > /dev/null
  counted=$(build/bench/metrics_latency "$metrics_port" 1 | field requests_counted)
done
build/bench/metrics_latency "$metrics_port" "$scrapes"
stop_server
