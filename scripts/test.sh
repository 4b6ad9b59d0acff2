#!/usr/bin/env bash
# Sets everything up, then builds and runs the whole test suite twice: a normal build and a build
# with the address and undefined-behaviour sanitizers. The store's tests get a throwaway
# PostgreSQL cluster on loopback, removed again at the end. Last, the fuzz targets (clang) run
# over their corpus and then for a bounded time each (scripts/fuzz.sh); then the Debian packages are made
# and checked (scripts/package.sh, scripts/check-package.sh), and the service package is run under a
# real systemd in a container (scripts/check-service.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default

pg_dir="$(mktemp -d /tmp/doorlock-pg-XXXXXX)"
trap 'scripts/pg-test-cluster.sh stop "$pg_dir"' EXIT
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  if scripts/pg-test-cluster.sh start "$pg_dir" "$port"; then break; fi
  scripts/pg-test-cluster.sh stop "$pg_dir"; mkdir -p "$pg_dir"
  [ "$attempt" -lt 5 ] || { echo "cannot start the PostgreSQL test cluster" >&2; exit 1; }
done
export DOORLOCK_TEST_PG_PORT="$port"
echo "PostgreSQL test cluster on 127.0.0.1:$port"

for preset in default asan; do
  echo "=== $preset: build"
  scripts/setup.sh "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done

echo "=== fuzz: build"
scripts/setup.sh fuzz
echo "=== fuzz: run"
scripts/fuzz.sh "${DOORLOCK_FUZZ_SECONDS:-20}"

echo "=== package: build and check"
mapfile -t debs < <(scripts/package.sh | tail -n 2)
scripts/check-package.sh "${debs[@]}"
echo "=== service: the package under systemd in a container"
scripts/check-service.sh "${debs[@]}"
