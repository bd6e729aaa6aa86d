#!/bin/sh
# Builds korvalin and runs every test, in parts: the Windows build (mingw-w64) with its unit
# tests under Wine in the project's sandbox; the build as it ships (warnings are errors,
# Debian's hardening flags, every test's needs and the board parts required, korvalin.exe end
# to end under Wine too, and korvalin on the kernel's own serial drivers in a QEMU guest); the
# generic POSIX host built with POSIX's names alone, what it takes from the system checked
# against a list and its end-to-end tests run; the build under AddressSanitizer and
# UndefinedBehaviorSanitizer; a short fuzzing run of the device string parser; a build as on a
# machine with only what running needs; and the README's commands by hand. On a machine with
# four cores or more the Windows build runs beside the Linux builds.
#
# Everything it prints also goes to build-test.log (the Windows part's, when it runs beside the
# rest, to build-windows.log, shown when it ends); a part quiet for 10 s is named again with the
# time so far. When a part fails, the parts that did not run are named before it stops.
set -eu
cd "$(dirname "$0")"
./scripts/install-deps.sh test
jobs=$(nproc)
# The end-to-end tests mostly wait on the board's pacing, so even a small machine runs eight at a
# time (on two cores they keep them half busy).
test_jobs=$((jobs < 8 ? 8 : jobs))
# Every compiler call goes through ccache: the README's commands by hand build the same sources
# again in a clone and from the source tarball, and a second run compiles nothing anew. Paths
# are hashed relative to this folder, so a clone's build meets this one's; -Werror is left out
# of the hash, so the README's builds meet the builds here that differ from them only by it.
# That hides no warning: the cache is test.sh's own, and every build with -Werror runs before
# the commands by hand, so an object they share was compiled first with -Werror.
if command -v ccache >/dev/null 2>&1; then
    CCACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/korvalin/ccache
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_IGNOREOPTIONS=-Werror
    export CCACHE_DIR CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_BASEDIR \
        CCACHE_NOHASHDIR CCACHE_IGNOREOPTIONS
fi
required="-DKORVALIN_TESTS=ON -DKORVALIN_WERROR=ON -DKORVALIN_BOARD=ON"
# Earlier runs kept a Wine prefix in the Windows build folder; there is one per user now.
rm -rf build-windows/wine-prefix

log=build-test.log
: >"$log"
started=$(date +%s)
running=$(mktemp)
trap 'rm -f "$running"' EXIT
say() {
    echo "$*" | tee -a "$log"
}
# logged COMMAND...: runs it with its output shown and kept in the log; its status.
logged() {
    status_file=$(mktemp)
    {
        status=0
        "$@" 2>&1 || status=$?
        echo "$status" >"$status_file"
    } | tee -a "$log"
    status=$(cat "$status_file")
    rm -f "$status_file"
    return "$status"
}

# What runs, for the line a silence brings: one line in $running per part under way.
part_begins() {
    echo "$1" >>"$running"
    say "== test.sh, $(($(date +%s) - started)) s: $1"
}
part_ends() {
    grep -vxF "$1" "$running" >"$running.new" || true
    mv "$running.new" "$running"
    passed="$passed
  $1"
}
# After 10 s without a new line the parts under way are named, with the time so far.
watch_silences() {
    size=-1
    quiet=0
    while sleep 1; do
        [ -e "$running" ] || exit 0
        now=$(stat -c %s "$log")
        if [ "$now" != "$size" ]; then
            size=$now
            quiet=0
            continue
        fi
        quiet=$((quiet + 1))
        if [ "$quiet" -ge 10 ]; then
            say "   test.sh, $(($(date +%s) - started)) s: still running $(paste -sd, "$running" | sed 's/,/, /g')"
            quiet=0
        fi
    done
}

all_parts="windows build and its tests under Wine
shipping build
shipping build's tests
generic POSIX host and its end-to-end tests
sanitizer build and its tests
fuzzing
plain build
the README's commands by hand"
passed=""
finish() {
    status=$?
    if [ -n "${windows:-}" ] && kill -0 "$windows" 2>/dev/null; then
        say "test.sh: waiting for the Windows part to end (build-windows.log)"
        wait "$windows" || true
    fi
    if [ "$status" -ne 0 ]; then
        say "test.sh: FAILED (status $status) in: $(paste -sd, "$running" | sed 's/,/, /g')"
        echo "$all_parts" | while read -r part; do
            case "$passed" in *"
  $part"*) ;; *) grep -qxF "$part" "$running" || say "  not run: $part" ;; esac
        done
    else
        say "test.sh: every part passed in $(($(date +%s) - started)) s"
    fi
    rm -f "$running"
    wait "$watcher" 2>/dev/null || true
    exit "$status"
}
trap finish EXIT

watch_silences &
watcher=$!

windows_part() {
    cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_TESTS=ON -DKORVALIN_WERROR=ON &&
        cmake --build build-windows -j"$1" &&
        ctest --test-dir build-windows --output-on-failure --no-tests=error -j"$1"
}

# With the cores for it, the Windows build goes on beside the shipping build; its tests under
# Wine are needed before the shipping build's, which run korvalin.exe too.
part_begins "windows build and its tests under Wine"
if [ "$jobs" -ge 4 ]; then
    linux_jobs=$((jobs - jobs / 2))
    say "   (beside the shipping build; its output goes to build-windows.log)"
    windows_part $((jobs / 2)) >build-windows.log 2>&1 &
    windows=$!
else
    linux_jobs=$jobs
    logged windows_part "$jobs"
    part_ends "windows build and its tests under Wine"
    windows=""
fi

part_begins "shipping build"
# shellcheck disable=SC2086
logged cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_HARDENING=ON $required \
    -DKORVALIN_WINDOWS_PROGRAM="$PWD/build-windows/korvalin.exe" -DKORVALIN_REAL_KERNEL=ON
logged cmake --build build-test -j"$linux_jobs"
part_ends "shipping build"

if [ -n "$windows" ]; then
    windows_status=0
    wait "$windows" || windows_status=$?
    logged cat build-windows.log
    [ "$windows_status" -eq 0 ] || exit "$windows_status"
    part_ends "windows build and its tests under Wine"
fi

part_begins "shipping build's tests"
logged ctest --test-dir build-test --output-on-failure --no-tests=error -j"$test_jobs"
part_ends "shipping build's tests"

part_begins "generic POSIX host and its end-to-end tests"
# KORVALIN_HOST=posix on Linux: platform/posix/ alone, compiled as POSIX.1-2008 with the X/Open
# interfaces and nothing of GNU's; only korvalin and what its end-to-end tests run are built.
logged cmake -S . -B build-posix -DKORVALIN_HOST=posix -DKORVALIN_STRICT_POSIX=ON \
    -DKORVALIN_WERROR=ON -DKORVALIN_BOARD=OFF -DBUILD_TESTING=ON
logged cmake --build build-posix -j"$jobs" --target korvalin korvalin_e2e_tests
logged ctest --test-dir build-posix --output-on-failure --no-tests=error -j"$test_jobs" -L 'e2e|posix_host'
part_ends "generic POSIX host and its end-to-end tests"

part_begins "sanitizer build and its tests"
# shellcheck disable=SC2086
logged cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_SANITIZE=ON $required
logged cmake --build build-sanitize -j"$jobs"
logged ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$test_jobs"
part_ends "sanitizer build and its tests"

part_begins "fuzzing"
logged env KORVALIN_WERROR=ON tests/fuzz/run-fuzz.sh build-fuzz "${KORVALIN_FUZZ_SECONDS:-30}"
part_ends "fuzzing"

part_begins "plain build"
logged tests/package/check_plain_build.sh build-plain
part_ends "plain build"

part_begins "the README's commands by hand"
logged tests/package/check_by_hand.sh build-by-hand
part_ends "the README's commands by hand"
