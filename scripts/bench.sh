#!/usr/bin/env bash
# Builds the Release configuration in build-bench and runs the speed
# measurements.  Extra arguments go to the benchmark program, for instance
#   scripts/bench.sh --benchmark_filter=BM_Path --benchmark_repetitions=3
#
# Two programs of a fixed revision are built beside it (once, in
# build-bench/fixed-*), so that every ratio has the same reference in every
# run and none can be raised by slowing the reference:
#   fixed-baseline  the program of that revision with its engine on the
#                   simple path (run with --threads 1: one thread, no vector
#                   kernel): the baseline of every "x baseline" ratio;
#   fixed-before    the same revision unchanged: the program as it was
#                   before the work measured against it.
#
# BM_PluginPeers sets the plugin's cost per call in every format beside
# Calf's vocoder and lv2vocoder where they are installed (Debian
# calf-plugins and lv2vocoder; never needed by the build or the tests), and
# BM_StandaloneXruns counts the standalone's xruns under jackd -d dummy:
#   scripts/bench.sh --benchmark_filter='BM_PluginPeers|BM_StandaloneXruns'
#
#   scripts/bench.sh --sound
# measures the plugin's sound instead (scripts/measure_sound.py: envelope
# correlation, tail, loudness and peaks at the defaults, for every preset and
# across the formant shift) on the bundle staged in build-bench.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [[ "${1:-}" == "--sound" ]]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-bench -j"${JOBS:-$(nproc)}" --target vocoder_lv2 vocoder_lv2_turtle >/dev/null
    for table in controls presets shift; do
        /usr/bin/python3 scripts/measure_sound.py --build build-bench --table "$table"
    done
    exit 0
fi
# The last revision before the passes were folded and sections were cut
# across band spans.
readonly FIXED_REVISION=9e3b0c7c71c74e2beed83c4f3b71514ed1eaee33
readonly JOBS="${JOBS:-$(nproc)}"

# build_fixed NAME SIMPLE: the fixed revision's program in build-bench/fixed-NAME;
# with SIMPLE=1 its vector path hands every call to the simple path.
build_fixed() {
    local name="$1" simple="$2" dir="build-bench/fixed-$1"
    if [[ -x "$dir/build/vocoder" && "$(cat "$dir/revision" 2>/dev/null)" == "$FIXED_REVISION" ]]; then
        return
    fi
    if ! git cat-file -e "$FIXED_REVISION^{commit}" 2>/dev/null; then
        echo "bench.sh: the fixed revision $FIXED_REVISION is not in this repository's history;" >&2
        echo "the $name program cannot be built (run from a clone with its history)." >&2
        exit 1
    fi
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git archive "$FIXED_REVISION" | tar -x -C "$dir/src"
    if [[ "$simple" == 1 ]]; then
        local file="$dir/src/vocoder/vocoder_process.cpp"
        /usr/bin/python3 - "$file" <<'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
head = ("void vocoder_process_vector(VocoderState *state, const float *carrier, "
        "const float *modulator,\n                            float *output, "
        "uint32_t frameCount, VectorIsa isa)\n{\n")
if text.count(head) != 1:
    sys.exit("bench.sh: vocoder_process_vector not found in " + path)
text = text.replace(head, head + "    vocoder_process_simple(state, carrier, modulator, output, "
                    "frameCount);\n    return;\n")
open(path, "w").write(text)
EOF
    fi
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DVOCODER_BUILD_BENCHMARKS=OFF -DVOCODER_BUILD_TOOLS=OFF -DVOCODER_BUILD_PLUGIN=OFF >/dev/null
    cmake --build "$dir/build" -j"$JOBS" --target vocoder >/dev/null
    echo "$FIXED_REVISION" >"$dir/revision"
}

build_fixed baseline 1
build_fixed before 0
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVOCODER_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j"$JOBS" --target vocoder_bench vocoder >/dev/null
export VOCODER_BASELINE="$PWD/build-bench/fixed-baseline/build/vocoder"
export VOCODER_BEFORE="$PWD/build-bench/fixed-before/build/vocoder"
exec build-bench/vocoder_bench "$@"
