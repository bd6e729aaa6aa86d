#!/bin/sh
# Builds korvalin and runs it in this terminal. With no arguments and KORVALIN_COM1 unset, a
# simulated DS1307 board is started on a pseudo-terminal first, and what it received is shown
# afterwards; arguments (--port DEVICE, --list, ...) go to korvalin as they are.
# It builds in build-run/, apart from the build/ folder of the README's commands by hand.
set -eu
cd "$(dirname "$0")"
./scripts/install-deps.sh run
build=build-run
echo "Configuring in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORVALIN_BOARD=OFF >/dev/null
echo "Building korvalin and korvalin-board-sim"
cmake --build "$build" -j"$(nproc)" --target korvalin korvalin-board-sim
echo

if [ $# -gt 0 ] || [ -n "${KORVALIN_COM1:-}" ]; then
    exec "./$build/korvalin" "$@"
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
"./$build/tools/ds1307_sim/korvalin-board-sim" >"$report" &
board=$!
while ! grep -q '^device ' "$report"; do
    kill -0 "$board" 2>/dev/null || { cat "$report"; exit 1; }
    sleep 0.05
done
KORVALIN_COM1=$(sed -n 's/^device //p' "$report")
export KORVALIN_COM1
status=0
"./$build/korvalin" "$@" || status=$?
kill -TERM "$board"
wait "$board" || true
# The report goes below korvalin's screen, on a line of its own, in the terminal's own colours.
if [ -t 1 ]; then
    printf '\033[0m'
fi
echo
awk -v device="$KORVALIN_COM1" '
    /^byte / { count++; values = values " " $3; if ($6 == "gap") gaps = gaps sprintf(" %.3f", $7) }
    /^clock set to / || /^clock not set/ { set = $0 }
    /^offset / { offset = $2 }
    END {
        printf "The simulated board on %s received %d bytes:%s\n", device, count, values
        if (gaps != "") print "  gaps between them (s):" gaps
        print "  " set
        if (offset == "") exit
        print "  its clock minus this computer'"'"'s: " offset " s"
        if (offset + 0 >= -0.4 && offset + 0 <= 0.6)
            print "  (-0.4 to +0.6 s: as close as a clock set in whole seconds can be)"
        else
            print "  (outside -0.4 to +0.6 s: the bytes did not come 0.4 s apart)"
    }' "$report"
exit "$status"
