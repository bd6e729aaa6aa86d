#!/bin/sh
# scripts/wine-sandbox.sh when unshare refuses the namespace: it says unshare's own message and
# the likely cause, exits 125 and starts no Wine. unshare, wine64 and wineserver are faked.
# Usage: wine_sandbox_test.sh SCRATCH_DIR
set -u
sandbox=$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-sandbox.sh
scratch=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# refused MESSAGE CAUSE: unshare fails with MESSAGE; the sandbox must name it and CAUSE.
refused() {
    rm -rf "$scratch" && mkdir -p "$scratch/bin"
    printf '#!/bin/sh\necho "unshare: %s" >&2\nexit 1\n' "$1" >"$scratch/bin/unshare"
    printf '#!/bin/sh\necho started >>"%s/wine"\n' "$scratch" >"$scratch/bin/wine64"
    cp "$scratch/bin/wine64" "$scratch/bin/wineserver"
    chmod +x "$scratch/bin"/*
    output=$(PATH=$scratch/bin:$PATH sh "$sandbox" --prefix "$scratch/prefix" program.exe 2>&1)
    status=$?
    [ "$status" -eq 125 ] || fail "$1: status $status, not 125"
    case "$output" in *"unshare: $1"*) ;; *) fail "$1: unshare's message is not shown: $output" ;; esac
    case "$output" in *"$2"*) ;; *) fail "$1: no '$2' in: $output" ;; esac
    [ -e "$scratch/wine" ] && fail "$1: Wine was started"
    [ -e "$scratch/prefix" ] && fail "$1: the prefix was made"
}

refused "cannot change root filesystem propagation: Invalid argument" "mount --bind / /"
refused "unshare failed: Operation not permitted" "CAP_SYS_ADMIN"
refused "something else entirely" "see unshare's message"

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "wine-sandbox.sh says why unshare refused"
exit $((failures > 0))
