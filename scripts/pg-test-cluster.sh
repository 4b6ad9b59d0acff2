#!/usr/bin/env bash
# A throwaway PostgreSQL cluster on loopback for the tests.
#
#   scripts/pg-test-cluster.sh start DIR PORT   creates and starts it (superuser "doorlock",
#                                               trust authentication on 127.0.0.1 only)
#   scripts/pg-test-cluster.sh stop DIR         stops it and removes DIR
#   scripts/pg-test-cluster.sh pause DIR        stops the server, keeping its data
#   scripts/pg-test-cluster.sh resume DIR PORT  starts it again
set -euo pipefail
command="${1:?start or stop}"
dir="${2:?folder}"
bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$command" in
  start)
    port="${3:?port}"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U doorlock --auth=trust -E UTF8 --no-sync >/dev/null
    "$0" resume "$dir" "$port"
    ;;
  resume)
    port="${3:?port}"
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" start >/dev/null
    ;;
  pause)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start DIR PORT | stop DIR | pause DIR | resume DIR PORT" >&2
    exit 2
    ;;
esac
