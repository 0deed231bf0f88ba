#!/usr/bin/env bash
# Builds the fuzz programs with clang (the "fuzz" preset: libFuzzer, ASan, UBSan) and fuzzes
# every entry the build lists (fuzz_entries.txt, from fuzz/CMakeLists.txt) for the given
# number of seconds (default 60), starting from the committed corpus, the entries side by
# side. New inputs and any crash file go to the build directory, never into the sources.
# Fails when a program does not build or an entry finds a fault.
#
#   fuzz/run.sh [seconds]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

pids=()
names=()
while read -r entry corpus; do
  [ -n "$entry" ] || continue
  mkdir -p "$build/corpus/$entry"
  "$build/bin/fuzz_$entry" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz_$entry-" "$build/corpus/$entry" "$corpus" \
      >"$build/fuzz_$entry.log" 2>&1 &
  pids+=($!)
  names+=("$entry")
done <"$build/fuzz_entries.txt"

failed=0
for i in "${!pids[@]}"; do
  entry=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$entry.log")
    echo "fuzz $entry: ${runs:-?} runs in ${seconds}s, nothing found"
  else
    echo "fuzz $entry: FAILED, see $build/fuzz_$entry.log" >&2
    tail -n 40 "$build/fuzz_$entry.log" >&2
    failed=1
  fi
done
[ ${#pids[@]} -gt 0 ] || { echo "no fuzz entries listed" >&2; exit 1; }
exit $failed
