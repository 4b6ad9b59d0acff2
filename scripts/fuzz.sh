#!/usr/bin/env bash
# Runs every fuzz target of the "fuzz" build (scripts/setup.sh fuzz) first over each input of its
# corpus (fuzz/corpus/<target>/), then for a bounded time on new inputs. A crash, a leak, a
# sanitizer report or a broken property fails the run; the input that did it is printed (hex) so
# that it can join the corpus once the fault is fixed. New inputs go to a scratch folder, never
# into the repository.
#
#   scripts/fuzz.sh [seconds of fuzzing per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build=build-fuzz/fuzz
targets=(frame_decoder scan_text ini_file date_time doorlock_request fias_link)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

work="$(mktemp -d /tmp/doorlock-fuzz-XXXXXX)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

report_failure() {  # $1 target, $2 log
  echo "--- fuzz_$1 failed; the end of its output:"
  tail -n 60 "$2"
  for artifact in "$work/$1-"*; do
    [ -e "$artifact" ] || continue
    echo "--- the input that failed ($(wc -c < "$artifact") bytes), hex:"
    od -An -v -tx1 "$artifact" | head -n 200
  done
}

for target in "${targets[@]}"; do
  exe="$build/fuzz_$target"
  corpus="fuzz/corpus/$target"
  log="$work/$target.log"
  options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/$target-")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  inputs=("$corpus"/*)
  if ! "$exe" "${options[@]}" "${inputs[@]}" > "$log" 2>&1; then
    report_failure "$target" "$log"
    failed=$((failed + 1))
    continue
  fi
  mkdir -p "$work/$target"
  if ! "$exe" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work/$target" "$corpus" > "$log" 2>&1; then
    report_failure "$target" "$log"
    failed=$((failed + 1))
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  found=$(find "$work/$target" -type f | wc -l)
  echo "fuzz_$target: ${#inputs[@]} corpus inputs passed; ${runs:-?} runs in ${seconds}s, ${found} new inputs, no failure"
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
