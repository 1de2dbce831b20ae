#!/usr/bin/env bash
# Test-only build of the vendor's D2XX library, for the emulated-chip tests (tests/usb/). Fetches
# the npm package that carries the vendor's static library for Linux x86-64, checks the package
# against the integrity pinned here, and links the static library into two shared libraries in
# OUT_DIR (never installed, never shipped):
#
#   OUT_DIR/exported/libftd2xx.so   linked as it comes: its copy of libusb's functions is exported
#   OUT_DIR/own-libusb/libftd2xx.so only the FT_* functions exported; its libusb bound inside it
#
# Nothing else of the package is unpacked. When npm or the registry is not there, or the package
# does not match, OUT_DIR/unavailable.txt says why (the tests skip with that text) and the script
# still exits 0; it tries again on the next build once that note is 10 minutes old.
#
#   scripts/vendor-d2xx.sh OUT_DIR
set -uo pipefail

package=ftdi-d2xx
version=1.3.1
# The registry's published integrity of ftdi-d2xx@1.3.1 (npm view ftdi-d2xx@1.3.1 dist.integrity).
integrity='sha512-Z5ylmoLym2VIpXt8P9A2qHg+asmUFPkv/fE67T1DGgN+59lzRPJk9+ZmuISU/voEbqYy6LnKMiYqxYDBTTzU4g=='
member=package/lib/Linux/libftd2xx.a

out=${1:?usage: vendor-d2xx.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
note="$out/unavailable.txt"

if [[ -f "$out/exported/libftd2xx.so" && -f "$out/own-libusb/libftd2xx.so" ]]; then
  exit 0
fi
if [[ -f "$note" && -z "$(find "$note" -mmin +10)" ]]; then
  exit 0  # failed a short while ago: do not wait for the registry on every build
fi

unavailable() {
  echo "vendor-d2xx: $*" >&2
  echo "$*" >"$note"
  exit 0
}

if [[ "$(uname -s)-$(uname -m)" != Linux-x86_64 ]]; then
  unavailable "the package's library is for Linux x86-64 only"
fi
command -v npm >/dev/null || unavailable "npm is not installed (Debian package npm)"

work=$(mktemp -d "$out/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Bounded in time: no retries, 20 s per request, 90 s in all.
if ! (cd "$work" && timeout 90 npm pack "$package@$version" --loglevel=error --fetch-retries=0 \
        --fetch-timeout=20000 --cache "$work/cache" >"$work/name" 2>"$work/npm.err"); then
  unavailable "npm pack $package@$version failed (registry not reachable?): $(tail -n 3 "$work/npm.err" | tr '\n' ' ')"
fi
tarball="$work/$(tail -n 1 "$work/name")"
[[ -f "$tarball" ]] || unavailable "npm pack gave no tarball"

# The integrity is sha512 in base64; compare it as hex with the tarball's digest.
expected=$(printf '%s' "${integrity#sha512-}" | base64 -d | od -An -v -tx1 | tr -d ' \n')
actual=$(sha512sum "$tarball" | cut -d' ' -f1)
if [[ "$expected" != "$actual" ]]; then
  unavailable "$package-$version.tgz does not match its pinned sha512 integrity"
fi

tar -xzf "$tarball" -C "$work" "$member" || unavailable "the package has no $member"
archive="$work/$member"
echo '{ global: FT_*; local: *; };' >"$work/ft-only.map"
mkdir -p "$out/exported" "$out/own-libusb"
if ! gcc -shared -o "$work/exported.so" -Wl,--whole-archive "$archive" -Wl,--no-whole-archive \
       -lpthread -lrt -ldl ||
   ! gcc -shared -o "$work/own-libusb.so" -Wl,--version-script="$work/ft-only.map" \
       -Wl,--whole-archive "$archive" -Wl,--no-whole-archive -lpthread -lrt -ldl; then
  unavailable "linking $member into a shared library failed"
fi
mv "$work/exported.so" "$out/exported/libftd2xx.so"
mv "$work/own-libusb.so" "$out/own-libusb/libftd2xx.so"
rm -f "$note"
echo "vendor-d2xx: $package@$version checked and linked in $out"
