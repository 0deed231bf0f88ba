#!/usr/bin/env bash
# The launcher at work, with one command on a fresh Debian 12 machine: installs what is
# missing, cross-builds the launcher, publishes a small demo game with make-version-list,
# serves it with nginx on loopback inside a private network namespace, and lets the real
# Launcher.exe update an empty installation under Wine and start the game. The release is
# signed with a key made for this run, and the launcher is built with its public half. Leaves a
# screenshot and report.txt in demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/namespaces.sh
require_namespaces demo.sh
started=$(date +%s)

scripts/install-deps.sh

echo "== a throwaway signing key for this run (build/demo-key)"
rm -rf build/demo-key
mkdir -p build/demo-key
openssl ecparam -name prime256v1 -genkey -noout -out build/demo-key/release.pem
openssl pkey -in build/demo-key/release.pem -pubout -out build/demo-key/release.pub.pem

echo "== building (mingw-w64 cross build, build/mingw)"
cmake --preset mingw -DLAUNCHER_DEMO_SIGNING_KEY="$PWD/build/demo-key/release.pub.pem" >/dev/null
cmake --build --preset mingw -j "$(nproc)" \
  --target Launcher launcher_demo host-make-version-list make-version-list test_game winprobe

echo "== Wine prefix (booted once per build tree)"
LAUNCHER_BUILD_DIR="$PWD/build/mingw" python3 tests/harness/prepare.py

echo "== demo"
# An output folder of an earlier run must not pass for this run's.
rm -rf demo-output
status=0
LAUNCHER_BUILD_DIR="$PWD/build/mingw" python3 scripts/demo.py --output "$PWD/demo-output" || status=$?
if [ -d demo-output ]; then
  echo "demo: $(( $(date +%s) - started )) s in all; output in $PWD/demo-output"
else
  echo "demo: $(( $(date +%s) - started )) s in all; ended with $status before it made any output"
fi
exit "$status"
