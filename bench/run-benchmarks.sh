#!/bin/sh
# Builds korvalin and prints the benchmark figures: the idle display loop (60 s), the
# download pacing (10 downloads) and the board's clock after a download (20 per board).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_idle_display bench_download_pacing \
    bench_board_clock_offset >/dev/null
./build-bench/bench/bench_idle_display 10 60
./build-bench/bench/bench_download_pacing 10
./build-bench/bench/bench_board_clock_offset 20
