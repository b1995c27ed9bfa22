#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quorvane need.
# Installs only what is missing; runs 'apt-get update' once when a package is not known yet.
set -euo pipefail

# Needed at run time by the built tool and library.
RUNTIME=(libqt5gui5 libgl1 libegl1 libglu1-mesa libgl1-mesa-dri libegl-mesa0 libjemalloc2
         libopencv-core406 libopencv-imgproc406 libgmp10 zlib1g)
# Needed to build and test.
BUILD=(build-essential cmake pkg-config qtbase5-dev libgl-dev libegl-dev libglu1-mesa-dev
       libcgal-dev libgmp-dev libopencv-core-dev libopencv-imgproc-dev libgtest-dev zlib1g-dev
       libjemalloc-dev)
# Used by the tests to check the files the PNG writer makes.
TEST=(pngcheck)

missing=()
for p in "${RUNTIME[@]}" "${BUILD[@]}" "${TEST[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
install() { $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; }
if ! apt-cache show "${missing[@]}" >/dev/null 2>&1 || ! install; then
  $SUDO apt-get update -q
  install
fi
