#!/bin/sh
# Installs the Debian packages korvalin needs, when they are missing: as root, or through sudo
# when it is there; otherwise it prints the command for root to run and exits 1.
# Usage: install-deps.sh run    what building and running korvalin needs
#        install-deps.sh test   that, and what the tests, the board firmware, the package and
#                               the Windows build (mingw-w64, Wine) need
set -eu

run_packages="cmake make g++ libncurses-dev"
test_packages="$run_packages pkg-config googletest libgtest-dev libgmock-dev libvterm-dev faketime
clang libclang-rt-14-dev gcc-avr avr-libc binutils-avr libsimavr-dev libelf-dev dpkg-dev file
groff-base man-db lintian git g++-mingw-w64-x86-64-posix wine64 ccache"

case "${1:-}" in
    run) packages=$run_packages recommends=--no-install-recommends ;;
    test) packages=$test_packages recommends="" ;;
    *)
        echo "usage: $0 run|test" >&2
        exit 2
        ;;
esac

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "$0: these Debian packages are missing:$missing" >&2
    echo "Installing them needs root, and sudo is not installed. Run this as root, then again:" >&2
    echo "  apt-get update && apt-get install -y ${recommends:+$recommends }${missing# }" >&2
    exit 1
fi
echo "Installing:$missing" >&2
$as_root apt-get update -q
# Through env, as sudo would drop the variable.
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $recommends $missing
