#!/usr/bin/env bash
# Builds the version-list fuzz programs with clang (libFuzzer, ASan, UBSan) and fuzzes each
# entry point for the given number of seconds (default 60), starting from the committed
# corpus. New inputs and any crash file go to the build directory, never into the sources.
#
#   fuzz/update/run.sh [seconds]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LAUNCHER_FUZZ_BUILD_DIR:-$root/build/fuzz}

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_update_version_list fuzz_update_file_name -j"$(nproc)"

for entry in version_list file_name; do
  mkdir -p "$build/corpus/$entry"
  "$build/bin/fuzz_update_$entry" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz_update_$entry-" \
      "$build/corpus/$entry" "$root/fuzz/update/corpus/$entry"
done
