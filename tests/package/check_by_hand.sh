#!/bin/sh
# Runs the README's commands by hand (the blocks under "How the tests run"), in order, on a fresh
# clone of this repository, checks that each did what the README says, and then builds korvalin
# from the source tarball they made with the README's commands for korvalin alone.
# Usage: check_by_hand.sh SCRATCH_DIR
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 SCRATCH_DIR" >&2
    exit 2
fi
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/blocks"
scratch=$(cd "$scratch" && pwd)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Block N of the section goes to blocks/N.
awk -v out="$scratch/blocks" '
    /^## / { inside = ($0 == "## How the tests run") }
    inside && /^```/ { if (fence) fence = 0; else { fence = 1; n++ }; next }
    inside && fence { print > (out "/" n) }' "$source/README.md"
[ -s "$scratch/blocks/4" ] || fail "README.md has fewer than four command blocks under How the tests run"

# A checkout owned by another user is still cloned.
git -c safe.directory='*' clone -q "$source" "$scratch/clone"
version=$(sed -n 's/^project(korvalin VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
# Installs go to a home of its own; the runs under Wine use the machine's one prefix all the
# same (cmake/WinePrefix.cmake), as the user's own would.
cache=${XDG_CACHE_HOME:-$HOME/.cache}
run_block() { # run_block FOLDER N: the README's block N, as a user types it, in FOLDER
    echo "== README block $2, in $1:"
    sed 's/^/   /' "$scratch/blocks/$2"
    (cd "$1" && HOME=$scratch/home XDG_CACHE_HOME=$cache sh -e "$scratch/blocks/$2") ||
        fail "README block $2 failed"
}

# korvalin alone.
run_block "$scratch/clone" 1
[ "$("$scratch/clone/build/korvalin" --version)" = "korvalin $version" ] || fail "build/korvalin --version"
# The tests, in the same build folder: --no-tests=error fails the block if none were found.
run_block "$scratch/clone" 2
# Install and package.
run_block "$scratch/clone" 3
[ "$("$scratch/home/.local/bin/korvalin" --version)" = "korvalin $version" ] || fail "installed korvalin --version"
for file in bin/korvalin-board-sim share/man/man1/korvalin.1.gz share/man/man1/korvalin-board-sim.1.gz \
    share/korvalin/korvalin-board.hex share/doc/korvalin/copyright; do
    [ -s "$scratch/home/.local/$file" ] || fail "cmake --install did not install $file"
done
ls "$scratch/clone/build/"korvalin_"$version"_*.deb >/dev/null || fail "cpack -G DEB made no package"
# The README's line that installs the package names the file cpack made (not run: it installs).
deb=$(sed -n 's|.*apt install \./\(build/korvalin_[^ `]*\.deb\).*|\1|p' "$source/README.md")
[ -n "$deb" ] && [ -s "$scratch/clone/$deb" ] ||
    fail "the README's install line names '$deb', which cpack did not make"
tarball=$scratch/clone/build/korvalin-$version.tar.gz
[ -s "$tarball" ] || fail "cpack --config CPackSourceConfig.cmake made no $tarball"

# For Windows: the cross build, its tests under Wine, its zip.
run_block "$scratch/clone" 4
[ -s "$scratch/clone/build-windows/korvalin-$version-windows-x86_64.zip" ] ||
    fail "cpack made no Windows zip"

# The source tarball holds what git tracks, and builds with the commands for korvalin alone.
tar -xzf "$tarball" -C "$scratch"
(cd "$scratch/clone" && git ls-files) | sort >"$scratch/tracked"
(cd "$scratch/korvalin-$version" && find . -type f | sed 's|^\./||') | sort >"$scratch/packed"
diff "$scratch/tracked" "$scratch/packed" || fail "the source tarball differs from the tracked files"
run_block "$scratch/korvalin-$version" 1
[ "$("$scratch/korvalin-$version/build/korvalin" --version)" = "korvalin $version" ] ||
    fail "korvalin built from the source tarball"
echo "the README's commands by hand do what it says, on a fresh clone and from the source tarball"
