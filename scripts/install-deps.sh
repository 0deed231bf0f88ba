#!/usr/bin/env bash
# Installs the Debian packages that building and testing the launcher need, when missing.
set -euo pipefail

packages=(
  cmake make g++ python3 googletest
  mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 xvfb openbox x11-apps x11-utils imagemagick fonts-wqy-microhei
  nginx-light lighttpd squid apache2 varnish curl iproute2 util-linux locales dosfstools
  clang clang-format libclang-rt-14-dev
  libssl-dev openssl osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
# The tests start squid themselves, inside their own network namespaces; the machine-wide one
# that the package starts is not wanted.
if [[ " ${missing[*]} " == *" squid "* ]]; then
  "${sudo[@]}" service squid stop >/dev/null 2>&1 || true
fi
