#!/usr/bin/env bash
# Sets everything up, then builds and runs the whole test suite twice: a normal build and a build
# with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in default asan; do
  echo "=== $preset: build"
  scripts/setup.sh "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done
