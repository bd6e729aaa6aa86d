#!/bin/sh
# Configures and builds korvalin as a machine with only what running it needs would (no
# avr-gcc, simavr, pkg-config, GoogleTest, libvterm, libfaketime or lintian): the README's plain
# commands, with BUILD_TESTING at its default. Each part left out says so in one line, the
# build works, and asking for the board parts or for every test there fails. find_program,
# find_package and pkg-config look in /usr whatever PATH says, so the files are hidden instead:
# in a private mount namespace, /dev/null or an empty folder is bound over each of them.
# Usage: check_plain_build.sh BUILD_DIR
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
if [ -z "${KORVALIN_PARTS_HIDDEN:-}" ]; then
    # Without root, a user namespace gives the right to mount.
    if [ "$(id -u)" -eq 0 ]; then user=""; else user="--map-root-user"; fi
    KORVALIN_PARTS_HIDDEN=1 exec unshare --mount --propagation private $user sh "$0" "$@"
fi
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
log=$(mktemp)
empty=$(mktemp -d)
trap 'rm -f "$log"; rmdir "$empty"' EXIT

for name in avr-gcc avr-objcopy pkg-config pkgconf "$(gcc -dumpmachine)-pkg-config" lintian; do
    for dir in /usr/local/bin /usr/bin /bin; do
        [ -e "$dir/$name" ] && mount --bind /dev/null "$dir/$name"
    done
done
find /usr -name 'simavr*.pc' -o -name 'vterm.pc' 2>/dev/null |
    while read -r file; do mount --bind /dev/null "$file"; done
# GoogleTest: its CMake package, headers and libraries; libfaketime: its folder.
find /usr/lib /usr/include /usr/local -maxdepth 3 \( -name 'libgtest*' -o -name 'libgmock*' \) \
    -type f 2>/dev/null | while read -r file; do mount --bind /dev/null "$file"; done
find /usr/lib /usr/include /usr/local -maxdepth 4 -type d \
    \( -name GTest -o -name gtest -o -name gmock -o -name faketime \) 2>/dev/null |
    while read -r folder; do mount --bind "$empty" "$folder"; done
if avr-gcc --version >/dev/null 2>&1 || pkg-config --version >/dev/null 2>&1 ||
    lintian --version >/dev/null 2>&1; then
    echo "FAIL: avr-gcc, pkg-config or lintian still runs" >&2
    exit 1
fi

expect_line() { # expect_line LINE: cmake said LINE
    grep -qx -- "$1" "$log" || { cat "$log"; echo "FAIL: no line '$1'" >&2; exit 1; }
}

rm -rf "$build"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVALIN_WERROR=ON >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL: the plain build does not configure" >&2; exit 1; }
expect_line '-- Board firmware and its simulation: skipped (avr-gcc, avr-objcopy, simavr not found)'
expect_line '-- Unit tests: skipped (GoogleTest not found)'
expect_line '-- End-to-end tests: skipped (GoogleTest, libvterm, libfaketime not found)'
expect_line '-- Package tests: skipped (GoogleTest, lintian not found)'
grep -- '^-- .*: skipped (' "$log"
cmake --build "$build" -j4
version=$("$build/korvalin" --version)
echo "$version, built with only what running needs"
# The tests that need nothing beyond a shell still run.
ctest --test-dir "$build" --no-tests=error >"$log" 2>&1 || { cat "$log"; exit 1; }
DESTDIR="$build/staged" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$build/staged/usr/bin/korvalin" ] && [ -x "$build/staged/usr/bin/korvalin-board-sim" ] ||
    { echo "FAIL: cmake --install did not install the programs" >&2; exit 1; }

refused() { # refused OPTION MESSAGE: configuring with OPTION fails, saying MESSAGE
    if cmake -S "$source" -B "$build-refused" "$1" >"$log" 2>&1; then
        echo "FAIL: $1 configured without what it needs" >&2
        exit 1
    fi
    grep -q -- "$2" "$log" || { cat "$log"; exit 1; }
    rm -rf "$build-refused"
    echo "$1 is refused there, as it should be"
}
refused -DKORVALIN_BOARD=ON 'KORVALIN_BOARD is ON, but avr-gcc, avr-objcopy, simavr not found'
refused -DKORVALIN_TESTS=ON 'KORVALIN_TESTS is ON, but GoogleTest not found for the Unit tests'
