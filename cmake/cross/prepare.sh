#!/usr/bin/env bash
# Fills the sysroot of a cross build: the target's Debian packages of the
# libraries the programs use, unpacked (nothing is installed), and
# GoogleTest built from /usr/src/googletest with the cross compiler.
# Usage: prepare.sh ARCH DIR (DIR/sysroot is the result). Needs the target
# architecture known to apt (`dpkg --add-architecture ARCH; apt-get update`).
set -euo pipefail
arch=$1
dir=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
toolchain=$here/$arch.cmake
[[ -f $toolchain ]] || { echo "no toolchain for ARCH=$arch (arm64, s390x or i386)" >&2; exit 2; }
sysroot=$dir/sysroot
packages=(libhwy-dev libhwy1 libacl1-dev libacl1 libattr1-dev libattr1)

if [[ ! -f $dir/packages.stamp ]]; then
  rm -rf "$dir/debs" "$sysroot"
  mkdir -p "$dir/debs" "$sysroot"
  if ! (cd "$dir/debs" && apt-get download "${packages[@]/%/:$arch}"); then
    echo "cannot download the $arch packages; as root run:" >&2
    echo "  dpkg --add-architecture $arch && apt-get update" >&2
    exit 1
  fi
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  touch "$dir/packages.stamp"
fi

if [[ ! -f $dir/googletest.stamp ]]; then
  cmake -S /usr/src/googletest -B "$dir/googletest" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DEOLTOOLS_CROSS_SYSROOT="$sysroot" \
        -DCMAKE_INSTALL_PREFIX="$sysroot/usr" >/dev/null
  cmake --build "$dir/googletest" -j "${JOBS:-2}"
  cmake --install "$dir/googletest" >/dev/null
  touch "$dir/googletest.stamp"
fi
