#!/bin/sh
# Builds korvalin and runs every test: first the Windows build (mingw-w64) with its unit tests
# under Wine in the project's sandbox, then once as it ships (warnings are errors, Debian's
# hardening flags, the board firmware and its simulation required, korvalin.exe end to end
# under Wine too), once under AddressSanitizer and UndefinedBehaviorSanitizer, then a short
# fuzzing run of the device string parser, a build as on a machine without the board's tool
# chain, and the README's commands by hand.
set -eu
cd "$(dirname "$0")"
./scripts/install-deps.sh test
jobs=$(nproc)
required="-DBUILD_TESTING=ON -DKORVALIN_WERROR=ON -DKORVALIN_BOARD=ON"

cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DKORVALIN_WERROR=ON
cmake --build build-windows -j"$jobs"
ctest --test-dir build-windows --output-on-failure --no-tests=error -j"$jobs"

# shellcheck disable=SC2086
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_HARDENING=ON $required \
    -DKORVALIN_WINDOWS_PROGRAM="$PWD/build-windows/korvalin.exe"
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure --no-tests=error -j"$jobs"

# shellcheck disable=SC2086
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_SANITIZE=ON $required
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$jobs"

KORVALIN_WERROR=ON tests/fuzz/run-fuzz.sh build-fuzz "${KORVALIN_FUZZ_SECONDS:-30}"
tests/package/check_without_board.sh build-without-board
tests/package/check_by_hand.sh build-by-hand
