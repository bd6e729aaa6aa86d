#!/bin/sh
# Builds korvalin and runs every test: once as it ships, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short fuzzing run of the device string parser.
set -eu
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

if [ -x tests/fuzz/run-fuzz.sh ]; then
    tests/fuzz/run-fuzz.sh build-fuzz "${KORVALIN_FUZZ_SECONDS:-30}"
fi
