#!/usr/bin/env bash
# Fails when a source file includes a folder above its own (README.md, "Layout"): the floors
# are product <- net <- download <- update <- win, posix <- ui <- app, with tools/ on product,
# net, update and the crypto forms. Prints every include that runs back up.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders each folder may include, its own among them.
declare -A allowed=(
  [product]="product"
  [net]="product net"
  [download]="product net download"
  [update]="product net download update"
  [win]="product net download update win"
  [posix]="product net download update posix"
  [ui]="product net download update win ui"
  [app]="product net download update win posix ui app"
  [tools]="product net update win posix tools"
)

faults=0
while IFS= read -r file; do
  folder=${file%%/*}
  [ -n "${allowed[$folder]:-}" ] || continue
  while IFS= read -r included; do
    [ -n "${allowed[$included]:-}" ] || continue
    if [[ " ${allowed[$folder]} " != *" $included "* ]]; then
      echo "$file includes $included/"
      faults=$((faults + 1))
    fi
  done < <(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$file")
done < <(git ls-files '*.cpp' '*.h' '*.h.in')
[ "$faults" -eq 0 ]
