#!/bin/sh
# Configures and builds korvalin as a machine without avr-gcc, simavr and pkg-config would, and
# checks that asking for the board parts there fails. find_program and pkg-config look in /usr
# whatever PATH says, so the files are hidden instead: in a private mount namespace, /dev/null
# is bound over each of them.
# Usage: check_without_board.sh BUILD_DIR
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
if [ -z "${KORVALIN_BOARD_HIDDEN:-}" ]; then
    # Without root, a user namespace gives the right to mount.
    if [ "$(id -u)" -eq 0 ]; then user=""; else user="--map-root-user"; fi
    KORVALIN_BOARD_HIDDEN=1 exec unshare --mount --propagation private $user sh "$0" "$@"
fi
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for name in avr-gcc avr-objcopy pkg-config pkgconf "$(gcc -dumpmachine)-pkg-config"; do
    for dir in /usr/local/bin /usr/bin /bin; do
        [ -e "$dir/$name" ] && mount --bind /dev/null "$dir/$name"
    done
done
find /usr -name 'simavr*.pc' 2>/dev/null | while read -r file; do mount --bind /dev/null "$file"; done
if avr-gcc --version >/dev/null 2>&1 || pkg-config --version >/dev/null 2>&1; then
    echo "FAIL: avr-gcc or pkg-config still runs" >&2
    exit 1
fi

rm -rf "$build"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DKORVALIN_WERROR=ON >"$log" 2>&1 || { cat "$log"; exit 1; }
grep -x -- '-- Board firmware and its simulation: skipped (avr-gcc, avr-objcopy, simavr not found)' \
    "$log" || { cat "$log"; echo "FAIL: no line saying the board parts are skipped" >&2; exit 1; }
cmake --build "$build" -j4
version=$("$build/korvalin" --version)
echo "$version, built without avr-gcc, simavr and pkg-config"
DESTDIR="$build/staged" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$build/staged/usr/bin/korvalin" ] && [ -x "$build/staged/usr/bin/korvalin-board-sim" ] ||
    { echo "FAIL: cmake --install did not install the programs" >&2; exit 1; }

if cmake -S "$source" -B "$build-board-on" -DBUILD_TESTING=OFF -DKORVALIN_BOARD=ON >"$log" 2>&1; then
    echo "FAIL: KORVALIN_BOARD=ON configured without avr-gcc and simavr" >&2
    exit 1
fi
grep -q 'KORVALIN_BOARD is ON, but avr-gcc, avr-objcopy, simavr not found' "$log" ||
    { cat "$log"; exit 1; }
rm -rf "$build-board-on"
echo "KORVALIN_BOARD=ON is refused there, as it should be"
