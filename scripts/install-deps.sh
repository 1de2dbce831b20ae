#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, fuzz and package.
# Idempotent: packages already present are skipped by apt. As root it runs apt-get; otherwise it
# prints the command to run and exits non-zero.
#
#   --windows   also the mingw-w64 cross compilers and Wine for the Windows build and its tests
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config           # compiler and build
  clang-format                               # formatting
  libgtest-dev libgmock-dev                  # GoogleTest
  libbenchmark-dev                           # Google Benchmark
  qt6-base-dev qt6-base-dev-tools            # Qt 6 Widgets for the window
  libftdi1-dev libusb-1.0-0-dev              # libftdi1 and libusb for real hardware
  umockdev libumockdev-dev libglib2.0-dev    # the emulated FTDI chip of the libftdi1 tests
  libasound2-dev                             # ALSA for the tones
  clang libclang-rt-14-dev                   # libFuzzer and sanitizer runtimes
  valgrind                                   # memcheck runs
  dpkg-dev debhelper fakeroot file lintian   # building and checking the Debian packages
  umockdev udev                              # the udev rule tried on emulated USB devices
)

# npm fetches the vendor's D2XX library for the emulated-chip tests; an npm that came with another
# Node.js package (one that conflicts with Debian's npm) does as well.
command -v npm >/dev/null || packages+=(npm)

# 32-bit Wine (wine32:i386) runs the 32-bit program and its tests; it needs the i386 architecture.
add_i386=false
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
             binutils-mingw-w64-i686 wine wine64 fonts-wine xvfb xauth)
  if [[ $(dpkg --print-architecture) == amd64 ]]; then
    packages+=(wine32:i386)
    dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: run as root:"
  if $add_i386; then
    echo "  sudo dpkg --add-architecture i386"
  fi
  echo "  sudo apt-get update && sudo $cmd"
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if $add_i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
$cmd
