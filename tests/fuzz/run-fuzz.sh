#!/bin/sh
# Builds the fuzz targets with clang in BUILD_DIR and runs the device string fuzzer
# for SECONDS. New inputs it finds go to BUILD_DIR/corpus, not into the source tree.
# KORVALIN_WERROR=ON in the environment makes compiler warnings errors.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_WERROR="${KORVALIN_WERROR:-OFF}"
cmake --build "$build" --target fuzz_port_spec
mkdir -p "$build/corpus"
exec "$build/fuzz_port_spec" -max_total_time="$seconds" -timeout=10 "$build/corpus" "$here/corpus"
