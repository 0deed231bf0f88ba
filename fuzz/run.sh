#!/usr/bin/env bash
# Builds the fuzz programs with clang (libFuzzer, ASan, UBSan) and fuzzes each entry point
# for the given number of seconds (default 60), starting from the committed corpus. New
# inputs and any crash file go to the build directory, never into the sources.
#
#   fuzz/run.sh [seconds]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LAUNCHER_FUZZ_BUILD_DIR:-$root/build/fuzz}

# entry point, committed corpus
entries=(
  "update_version_list fuzz/update/corpus/version_list"
  "update_file_name fuzz/update/corpus/file_name"
  "update_release_record fuzz/update/corpus/release_record"
  "net_response fuzz/net/corpus/response"
)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
targets=()
for e in "${entries[@]}"; do targets+=("fuzz_${e%% *}"); done
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

for e in "${entries[@]}"; do
  entry=${e%% *}
  corpus=${e#* }
  mkdir -p "$build/corpus/$entry"
  "$build/bin/fuzz_$entry" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz_$entry-" "$build/corpus/$entry" "$root/$corpus"
done
