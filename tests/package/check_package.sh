#!/bin/sh
# Builds the Debian package into a scratch folder, unpacks it, checks what it holds and runs
# lintian on it. BOARD_FIRMWARE is ON when the build holds the board's firmware image.
# Usage: check_package.sh CPACK_CONFIG SCRATCH_DIR VERSION ARCH BOARD_FIRMWARE
set -u
config=$1 scratch=$2 version=$3 arch=$4 board_firmware=$5
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
if ! cpack -G DEB --config "$config" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi

deb=$scratch/korvalin_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: no $deb; cpack made:"
    ls "$scratch"
    exit 1
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root" || exit 1

for program in usr/bin/korvalin usr/bin/korvalin-board-sim; do
    [ -f "$root/$program" ] && [ -x "$root/$program" ] || fail "$program missing or not executable"
done

if [ "$board_firmware" = ON ]; then
    [ -s "$root/usr/share/korvalin/korvalin-board.hex" ] || fail "usr/share/korvalin/korvalin-board.hex missing"
fi

# The unpacked program runs: its libraries are found and it is the version packaged.
answer=$("$root/usr/bin/korvalin" --version 2>&1)
[ "$answer" = "korvalin $version" ] || fail "unpacked korvalin --version says '$answer'"

for name in korvalin korvalin-board-sim; do
    page=$root/usr/share/man/man1/$name.1.gz
    if [ -f "$page" ] && gzip -t "$page" 2>/dev/null; then
        warnings=$(gzip -dc "$page" | groff -man -t -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "manual page $name.1 renders with warnings: $warnings"
    else
        fail "usr/share/man/man1/$name.1.gz missing or not gzip"
    fi
done

doc=$root/usr/share/doc/korvalin
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null ||
    fail "usr/share/doc/korvalin/copyright missing or not in the machine-readable format"
gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n 1 | grep -q "^korvalin ($version) " ||
    fail "usr/share/doc/korvalin/changelog.gz missing or without an entry for $version"

# Nothing beyond the programs, their manual pages, documentation and the board's firmware
# image, and all of it root's.
dpkg-deb -c "$deb" >"$scratch/contents" || exit 1
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' \
    "$scratch/contents" || failures=$((failures + 1))
awk 'substr($1, 1, 1) != "d" && $6 !~ /^\.\/usr\/(bin|share\/man\/man1|share\/doc\/korvalin|share\/korvalin)\/[^\/]+$/ {
         print "FAIL: unexpected entry " $6; bad = 1 }
     END { exit bad }' "$scratch/contents" || failures=$((failures + 1))

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "control field $1 is '$value', not '$2'"
}
expect_field Package korvalin
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section utils
case $(field Maintainer) in
    'korvalin authors <'*@*'>') ;;
    *) fail "control field Maintainer is '$(field Maintainer)', not the korvalin authors' address" ;;
esac
case $(field Description) in
    *DS1307*) ;;
    *) fail "control field Description does not say what the package is for" ;;
esac
# The dependencies come from the programs' own libraries, so a missing shlibdeps run shows here.
depends=$(field Depends)
for library in libc6 'libstdc\+\+6' 'libncursesw6|libtinfo6'; do
    if ! printf '%s\n' "$depends" | tr ',' '\n' | grep -Eq "^ *($library)( |\$)"; then
        fail "Depends '$depends' lacks $library"
    fi
done

# Debian's own checks, at their default level; a warning counts as a failure.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || {
        cat "$scratch/lintian.log"
        fail "lintian"
    }
else
    fail "lintian is not installed"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of $deb failed"
    exit 1
fi
echo "package $deb holds what it should"
