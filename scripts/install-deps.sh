#!/bin/sh
# Installs the Debian packages korvalin needs to build, run and test, when they are missing.
set -eu

packages="cmake make g++ pkg-config libncurses-dev googletest libgtest-dev libgmock-dev
libvterm-dev faketime clang libclang-rt-14-dev gcc-avr avr-libc binutils-avr libsimavr-dev
libelf-dev dpkg-dev file groff-base man-db"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
else
    as_root="sudo"
fi
echo "Installing:$missing" >&2
$as_root apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -q $missing
