#!/usr/bin/env bash
# Builds the Release configuration in build-bench and runs the speed
# measurements.  Extra arguments go to the benchmark program, for instance
#   scripts/bench.sh --benchmark_filter=BM_Path --benchmark_repetitions=3
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVOCODER_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j"${JOBS:-$(nproc)}" --target vocoder_bench vocoder >/dev/null
exec build-bench/vocoder_bench "$@"
