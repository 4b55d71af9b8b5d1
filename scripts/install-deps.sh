#!/bin/sh
# Installs the Debian packages the builds and tests need, when they are missing.
# Usage: scripts/install-deps.sh
set -eu

PACKAGES="cmake ninja-build g++ make pkg-config gcc-arm-none-eabi libnewlib-arm-none-eabi libgtest-dev libunicorn-dev libcapstone-dev sigrok-cli clang libclang-rt-14-dev cppcheck clang-tidy libexpat1-dev libtomlplusplus-dev libboost-context-dev gdb-multiarch python3 gtkwave"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -z "$missing" ]; then
  echo "deps: all packages present"
  exit 0
fi

echo "deps: installing$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "deps: need root (or sudo) to install:$missing" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
echo "deps: done"
