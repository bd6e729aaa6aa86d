#!/bin/sh
# scripts/install-deps.sh as root, as a user with sudo and as a user without it, with id, sudo,
# dpkg-query and apt-get faked on a PATH of their own: nothing is installed.
# Usage: install_deps_test.sh SCRATCH_DIR
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh
scratch=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# set_up UID INSTALLED SUDO: a fresh PATH of fakes; id says UID, dpkg-query says every package
# is installed when INSTALLED is yes, and sudo is there when SUDO is yes. Each fake apt-get and
# sudo call is one line of $scratch/calls.
set_up() {
    rm -rf "$scratch" && mkdir -p "$scratch/bin"
    bin=$scratch/bin
    for tool in grep cat env; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
    printf '#!/bin/sh\necho %s\n' "$1" >"$bin/id"
    if [ "$2" = yes ]; then
        printf '#!/bin/sh\necho "install ok installed"\n' >"$bin/dpkg-query"
    else
        printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
    fi
    printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$scratch" >"$bin/apt-get"
    if [ "$3" = yes ]; then
        printf '#!/bin/sh\necho "sudo $1" >>"%s/calls"\nexec "$@"\n' "$scratch" >"$bin/sudo"
    fi
    chmod +x "$bin"/*
    : >"$scratch/calls"
}

run() { # run ARGUMENT: the script on the fakes' PATH alone; sets status and output
    output=$(PATH=$bin /bin/sh "$script" "$1" 2>&1)
    status=$?
}

set_up 0 no no
run run
[ "$status" -eq 0 ] || fail "as root: status $status: $output"
grep -qx 'apt-get update -q' "$scratch/calls" || fail "as root: no apt-get update: $(cat "$scratch/calls")"
grep -qx 'apt-get install -y -q --no-install-recommends cmake make g++ libncurses-dev' \
    "$scratch/calls" || fail "as root: apt-get install: $(cat "$scratch/calls")"
grep -q '^sudo' "$scratch/calls" && fail "as root: sudo was used"

set_up 1000 no yes
run test
[ "$status" -eq 0 ] || fail "with sudo: status $status: $output"
[ "$(grep -c '^sudo ' "$scratch/calls")" -eq 2 ] || fail "with sudo: $(cat "$scratch/calls")"
grep -q '^apt-get install -y -q .*googletest.*wine64' "$scratch/calls" ||
    fail "with sudo: the test packages were not installed: $(cat "$scratch/calls")"

set_up 1000 no no
run run
[ "$status" -eq 1 ] || fail "without root or sudo: status $status, not 1"
[ -s "$scratch/calls" ] && fail "without root or sudo, apt-get ran: $(cat "$scratch/calls")"
echo "$output" | grep -qx '  apt-get update && apt-get install -y --no-install-recommends cmake make g++ libncurses-dev' ||
    fail "without root or sudo, the command for root is not shown: $output"

# The test packages take every recommended one: one blank after -y all the same.
set_up 1000 no no
run test
echo "$output" | grep -qx '  apt-get update && apt-get install -y cmake make g++ libncurses-dev pkg-config .*ccache' ||
    fail "without root or sudo, the command for root is not shown with single blanks: $output"

set_up 1000 yes no
run test
[ "$status" -eq 0 ] && [ -z "$output" ] && [ ! -s "$scratch/calls" ] ||
    fail "with everything installed: status $status, output '$output', calls $(cat "$scratch/calls")"

usage=$(PATH=$bin /bin/sh "$script" 2>&1)
[ $? -eq 2 ] || fail "without an argument the status is not 2: $usage"

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "install-deps.sh: root, sudo, neither and nothing missing as they should be"
exit $((failures > 0))
