#!/usr/bin/env bash
# Builds a publisher's own launcher from this source tree: the cross build with the
# publisher's update host(s) (up to four, tried in order), news host, language and public
# signing key(s), then the installer's one-line version_list.txt made by make-version-list
# from that very program file.
# Optionally signs the program with Authenticode first (osslsigncode), time-stamped by the
# certificate authority's RFC 3161 server, so that the list records the signed bytes that
# players will have and the signature outlives the certificate.
#
#   scripts/make-publisher-launcher.sh --update-host cdn.example.com \
#       [--update-host origin.example.com] --news-host news.example.com \
#       --language 100 --key release-key.pub.pem [--key new-key.pub.pem] \
#       [--cert code-cert.pem --cert-key code-key.pem [--timestamp URL]] \
#       [--out out/publisher-launcher] [--build-dir build/publisher]
#
# An update host is a bare host (plain HTTP, port 80) or an address http:// or https://
# HOST[:PORT][/PATH] (https://cdn.example.com/games/varnobee); the news host is a bare host
# (its page http://HOST/launcher/) or the news page's whole address.
# Leaves OUT/Launcher.exe and OUT/version_list.txt: ship both in the game's installer.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

update_host="" keys=() news_host="" language="" cert="" cert_key="" timestamp=""
out="$PWD/out/publisher-launcher" build="$source_dir/build/publisher"
while [ $# -gt 0 ]; do
  case "$1" in
    --update-host) update_host+="${update_host:+;}${2:?--update-host needs a host or address}"; shift 2 ;;
    --news-host) news_host=${2:?--news-host needs a host or address}; shift 2 ;;
    --language) language=${2:?--language needs 100, 200 or 300}; shift 2 ;;
    --key) keys+=("$(realpath "${2:?--key needs a PEM file}")"); shift 2 ;;
    --cert) cert=$(realpath "${2:?--cert needs a PEM file}"); shift 2 ;;
    --cert-key) cert_key=$(realpath "${2:?--cert-key needs a PEM file}"); shift 2 ;;
    --timestamp) timestamp=${2:?--timestamp needs the URL of an RFC 3161 time-stamping server}; shift 2 ;;
    --out) out=$(realpath -m "${2:?--out needs a folder}"); shift 2 ;;
    --build-dir) build=$(realpath -m "${2:?--build-dir needs a folder}"); shift 2 ;;
    -h|--help) usage ;;
    *) echo "make-publisher-launcher: unknown argument $1" >&2; usage ;;
  esac
done
# Every setting is asked for: a launcher built with a default would reach the wrong server.
[ -n "$update_host" ] || { echo "make-publisher-launcher: --update-host is needed" >&2; usage; }
[ -n "$news_host" ] || { echo "make-publisher-launcher: --news-host is needed" >&2; usage; }
[ -n "$language" ] || { echo "make-publisher-launcher: --language is needed" >&2; usage; }
if [ ${#keys[@]} -eq 0 ]; then
  echo "make-publisher-launcher: --key is needed (the public key releases are signed with)" >&2
  usage
fi
if { [ -n "$cert" ] && [ -z "$cert_key" ]; } || { [ -z "$cert" ] && [ -n "$cert_key" ]; }; then
  echo "make-publisher-launcher: --cert and --cert-key go together" >&2
  usage
fi
if [ -n "$timestamp" ] && [ -z "$cert" ]; then
  echo "make-publisher-launcher: --timestamp time-stamps the Authenticode signature: it needs --cert and --cert-key" >&2
  usage
fi
# The certificate and its key are checked here, before the build: swapped or mismatched
# files would otherwise show only after it, as osslsigncode's ASN.1 errors.
if [ -n "$cert" ]; then
  openssl x509 -in "$cert" -noout 2>/dev/null ||
    { echo "make-publisher-launcher: --cert $cert is not a PEM certificate (are --cert and --cert-key swapped?)" >&2; exit 2; }
  openssl pkey -in "$cert_key" -noout 2>/dev/null ||
    { echo "make-publisher-launcher: --cert-key $cert_key is not a PEM private key (are --cert and --cert-key swapped?)" >&2; exit 2; }
  [ "$(openssl x509 -in "$cert" -noout -pubkey)" = "$(openssl pkey -in "$cert_key" -pubout)" ] ||
    { echo "make-publisher-launcher: --cert-key $cert_key is not the key of the certificate $cert" >&2; exit 2; }
fi
for key in "${keys[@]}"; do
  openssl pkey -pubin -in "$key" -noout 2>/dev/null ||
    { echo "make-publisher-launcher: $key is not a PEM public key" >&2; exit 2; }
done

join() { local IFS=';'; echo "$*"; }
cd "$source_dir"
scripts/install-deps.sh
echo "== configuring $build"
cmake --preset mingw -B "$build" -DLAUNCHER_BUILD_TESTS=OFF \
  -DLAUNCHER_UPDATE_HOST="$update_host" -DLAUNCHER_NEWS_HOST="$news_host" \
  -DLAUNCHER_LANGUAGE="$language" -DLAUNCHER_SIGNING_KEY="$(join "${keys[@]}")" >/dev/null
echo "== building Launcher.exe and the publisher's tool"
cmake --build "$build" -j "$(nproc)" --target Launcher host-make-version-list

mkdir -p "$out"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir "$staging/build"
if [ -n "$cert" ]; then
  echo "== signing Launcher.exe with Authenticode ($cert${timestamp:+, time stamp from $timestamp})"
  stamp=()
  [ -z "$timestamp" ] || stamp=(-ts "$timestamp")
  osslsigncode sign -certs "$cert" -key "$cert_key" -h sha256 -n "Varnobee Launcher" \
    "${stamp[@]}" -in "$build/bin/Launcher.exe" -out "$staging/build/Launcher.exe" >/dev/null
else
  cp "$build/bin/Launcher.exe" "$staging/build/Launcher.exe"
fi
# The list is made from the bytes that ship, so the first start of a new player finds the
# launcher installed at the tag the server lists for it.
"$build/host-tools/bin/make-version-list" --installer-list "$staging/version_list.txt" \
  "$staging/build" "$staging/tree" >/dev/null 2>"$staging/tool.err" ||
  { cat "$staging/tool.err" >&2; exit 1; }
cp "$staging/build/Launcher.exe" "$staging/version_list.txt" "$out/"
echo "make-publisher-launcher: $out/Launcher.exe and $out/version_list.txt ($(cat "$out/version_list.txt"))"
echo "make-publisher-launcher: update host $update_host, news host $news_host, language $language, ${#keys[@]} key(s)"
if [ -n "$cert" ] && [ -z "$timestamp" ]; then
  echo "make-publisher-launcher: warning: the signature has no time stamp (--timestamp URL) and stops verifying when $cert expires" >&2
fi
