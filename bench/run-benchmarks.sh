#!/bin/sh
# Builds korvalin and prints the benchmark figures: the idle display loop (60 s) and the
# download pacing (10 downloads for each of its four runs). The benchmarks are built with the tests.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_idle_display bench_download_pacing >/dev/null
./build-bench/bench/bench_idle_display 10 60
./build-bench/bench/bench_download_pacing 10
# The board's clock against the host's after a download, 20 downloads per board.
cmake --build build-bench -j"$(nproc)" --target bench_board_clock_offset >/dev/null
./build-bench/bench/bench_board_clock_offset 20
# korvalin.exe idle under Wine, when a Windows build is there (README, "For Windows").
if [ -f build-windows/korvalin.exe ]; then
    cmake -S . -B build-bench -DKORVALIN_WINDOWS_PROGRAM="$PWD/build-windows/korvalin.exe" >/dev/null
    cmake --build build-bench -j"$(nproc)" --target bench_wine_idle_display >/dev/null
    ./build-bench/bench/bench_wine_idle_display 10
fi
