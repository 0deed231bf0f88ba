#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz programs, each fuzzed for a few seconds
# (LAUNCHER_FUZZ_SECONDS), the portable code natively under AddressSanitizer and UBSan, then
# the Windows build under Wine. Each Windows test runs in a world of its own (network
# namespace, Wine prefix, Xvfb display, servers), see tests/harness/isolate.py.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/namespaces.sh
require_namespaces test.sh

jobs=$(nproc)
scripts/install-deps.sh

echo "== fuzz programs (clang, libFuzzer), each entry fuzzed briefly from its corpus"
fuzz/run.sh "${LAUNCHER_FUZZ_SECONDS:-3}"

echo "== native build and tests (sanitizers)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --test-dir build/native -j "$jobs" --output-on-failure

echo "== Windows build (mingw-w64) and tests under Wine"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
# Booting the Wine prefix that every test clones takes a while; do it before the clock of
# any single test starts.
LAUNCHER_BUILD_DIR="$PWD/build/mingw" python3 tests/harness/prepare.py
ctest --test-dir build/mingw -j "$jobs" --output-on-failure
