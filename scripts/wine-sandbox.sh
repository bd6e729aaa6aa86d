#!/bin/sh
# Runs a Windows program under Wine where Wine can see none of this machine's serial ports.
# Nothing of the project starts Wine any other way.
#
# Usage: wine-sandbox.sh --prefix DIR [--com1 DEVICE] PROGRAM [ARGUMENT...]
#   --prefix DIR    the Wine prefix; made (wineboot) on first use
#   --com1 DEVICE   COM1 is DEVICE (a pseudo-terminal) for this run; without it the prefix
#                   has no COM port at all
#
# Wine's mount manager links every /dev/ttyS* it finds to a COM port at each start, and one of
# them may be the machine's own console. So each run gets a private mount namespace whose /dev
# holds only what Wine needs, and Wine is not started when that cannot be made. Runs on one
# prefix take turns (the wineserver and COM1 belong to the prefix), and each run shuts its
# wineserver down, so nothing is left running after it.
# Exit status: the program's; 125 when the sandbox or the prefix cannot be made.
# The prefix is made again when the installed Wine changes.
set -eu

fail() {
    echo "wine-sandbox: $*" >&2
    exit 125
}

prefix=""
com1=""
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix)
            [ $# -ge 2 ] || fail "--prefix needs a folder"
            prefix=$2
            shift 2
            ;;
        --com1)
            [ $# -ge 2 ] || fail "--com1 needs a device"
            com1=$2
            shift 2
            ;;
        --)
            shift
            break
            ;;
        *) break ;;
    esac
done
if [ -z "$prefix" ] || [ $# -eq 0 ]; then
    fail "usage: $0 --prefix DIR [--com1 DEVICE] PROGRAM [ARGUMENT...]"
fi
case "$com1" in
    "" | /dev/pts/*) ;;
    *) fail "--com1 takes a pseudo-terminal (/dev/pts/N), not $com1" ;;
esac

if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
else
    wine=$(command -v wine64) || fail "wine64 not found (scripts/install-deps.sh test installs it)"
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || fail "wineserver not found"
command -v flock >/dev/null 2>&1 || fail "flock not found"

# A preloaded library (libfaketime for the tests' clocks) is for the program, not for the tools
# that make the sandbox; its state shared through /dev/shm stays outside it.
program_preload=${LD_PRELOAD:-}
unset LD_PRELOAD FAKETIME_SHARED

# Root makes a plain mount namespace; anyone else becomes root in a user namespace of their own.
if [ "$(id -u)" -eq 0 ]; then
    namespace="--mount --propagation private"
else
    namespace="--user --map-root-user --mount --propagation private"
fi
# shellcheck disable=SC2086
if ! refusal=$(unshare $namespace true 2>&1); then
    case "$refusal" in
        *propagation*) cause="the root is not a mount point, as in a plain chroot: run 'mount --bind / /' in it first, or run outside the chroot" ;;
        *"Operation not permitted"*) cause="this process may not make namespaces: a container without CAP_SYS_ADMIN, or user namespaces turned off (sysctl kernel.unprivileged_userns_clone)" ;;
        *) cause="see unshare's message" ;;
    esac
    fail "this system refuses a private mount namespace (unshare $namespace): $refusal." \
        "Likely cause: $cause. Wine is not started without one, as it would see the machine's" \
        "serial ports."
fi

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

# Inside the namespace: a /dev of its own, then the prefix, then the program.
inside='
set -eu
realdev=$(mktemp -d)
mount --rbind /dev "$realdev"
mount -t tmpfs -o mode=755,nosuid tmpfs /dev
for node in null zero random urandom tty ptmx full; do
    touch /dev/$node
    mount --bind "$realdev/$node" /dev/$node
done
mkdir /dev/pts /dev/shm
mount --bind "$realdev/pts" /dev/pts
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
umount -l "$realdev"
rmdir "$realdev"
for node in /dev/ttyS*; do
    [ -e "$node" ] && { echo "wine-sandbox: $node is still visible" >&2; exit 125; }
done

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers, no menu entries in the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A run killed before its end may have left its wineserver behind.
"$WINESERVER" -k 2>/dev/null || true
# Made again for another Wine. The check Wine makes for a newer Wine is turned off: it would run at
# every start whose clock libfaketime has moved.
version=$("$WINE" --version)
if [ "$(cat "$PREFIX/.korvalin-ready" 2>/dev/null)" != "$version" ]; then
    find "$PREFIX" -mindepth 1 -delete
    "$WINE" wineboot -i >/dev/null 2>&1 || { echo "wine-sandbox: wineboot failed" >&2; exit 125; }
    "$WINESERVER" -w
    echo disable >"$PREFIX/.update-timestamp"
    echo "$version" >"$PREFIX/.korvalin-ready"
fi
rm -f "$PREFIX"/dosdevices/com*
[ -z "$COM1" ] || ln -s "$COM1" "$PREFIX/dosdevices/com1"

# A console owns its keyboard: every key reaches the program as a key, none is turned into a
# signal by the terminal (Wine leaves that to the terminal it runs in).
terminal_modes=""
if [ -t 0 ]; then
    terminal_modes=$(stty -g)
    stty -isig
fi
status=0
if [ -n "$PROGRAM_PRELOAD" ]; then
    LD_PRELOAD=$PROGRAM_PRELOAD "$WINE" "$@" || status=$?
else
    "$WINE" "$@" || status=$?
fi
[ -z "$terminal_modes" ] || stty "$terminal_modes"
"$WINESERVER" -k 2>/dev/null || true
rm -f "$PREFIX"/dosdevices/com*
exit $status
'

# shellcheck disable=SC2086
PREFIX=$prefix COM1=$com1 WINE=$wine WINESERVER=$wineserver PROGRAM_PRELOAD=$program_preload \
    exec flock "$prefix.lock" unshare $namespace sh -c "$inside" wine-sandbox "$@"
