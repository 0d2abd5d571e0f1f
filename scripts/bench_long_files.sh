#!/usr/bin/env bash
# Long files: resident high-water mark and wall time of whole runs of the
# program on 1, 10 and 60 minutes of stereo, at the defaults and at
# -b 96 -f 8, side by side with the whole-file program of an earlier
# revision that held both inputs in memory, and a check that both write the
# same bytes.
#
#   scripts/bench_long_files.sh            # 1, 10 and 60 minutes, 3 runs each
#   MINUTES="1 10" REPEATS=5 scripts/bench_long_files.sh
#
# BASELINE_REV is built from `git archive` into $BUILD_DIR/baseline-REV; the
# default, 593931f, is the last whole-file run, with the same threaded driver
# (625d4bc is the whole-file run before the driver was rewritten); the inputs (sox: a saw chord and modulated noise, 44.1
# kHz 16-bit) go to $WORK_DIR (default $BUILD_DIR/long-files, about 1 GB for
# 60 minutes).  The two programs run alternately; each figure is the fastest
# of REPEATS runs and the largest resident peak (GNU time's %M).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
JOBS=${JOBS:-$(nproc)}
BASELINE_REV=${BASELINE_REV:-593931f}
MINUTES=${MINUTES:-1 10 60}
REPEATS=${REPEATS:-3}
WORK_DIR=${WORK_DIR:-$BUILD_DIR/long-files}

# sox makes the inputs, GNU time measures, bc does the arithmetic.
# shellcheck source=install_deps.sh
source scripts/install_deps.sh
install_deps sox time bc >&2

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target vocoder >/dev/null
baseline_dir=$BUILD_DIR/baseline-$BASELINE_REV
if [[ ! -x $baseline_dir/vocoder ]]; then
    rm -rf "$baseline_dir-src"
    mkdir -p "$baseline_dir-src"
    git archive "$BASELINE_REV" | tar -x -C "$baseline_dir-src"
    cmake -S "$baseline_dir-src" -B "$baseline_dir" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$baseline_dir" -j"$JOBS" --target vocoder >/dev/null
fi
current=$BUILD_DIR/vocoder
baseline=$baseline_dir/vocoder

mkdir -p "$WORK_DIR"
# Prints "seconds kilobytes" of one run.
measure()
{
    local output=$1
    shift
    /usr/bin/time -f "%e %M" -o "$WORK_DIR/time.txt" "$@" -o "$output" >/dev/null
    cat "$WORK_DIR/time.txt"
}

printf '| minutes | settings | whole-file s | blocks s | time ratio | whole-file MB | blocks MB | same bytes |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for minutes in $MINUTES; do
    seconds=$((minutes * 60))
    carrier=$WORK_DIR/carrier-$minutes.wav
    modulator=$WORK_DIR/modulator-$minutes.wav
    [[ -f $carrier ]] || sox -n -r 44100 -c 2 -b 16 "$carrier" synth "$seconds" \
        sawtooth 110 sawtooth 165 gain -6 2>/dev/null
    [[ -f $modulator ]] || sox -n -r 44100 -c 1 -b 16 "$modulator" synth "$seconds" \
        brownnoise tremolo 3 80 2>/dev/null
    for settings in "" "-b 96 -f 8"; do
        best_base=; best_cur=; peak_base=0; peak_cur=0
        for ((run = 0; run < REPEATS; ++run)); do
            # shellcheck disable=SC2086
            read -r t m < <(measure "$WORK_DIR/base.wav" "$baseline" -c "$carrier" -m "$modulator" $settings)
            [[ -z $best_base ]] || (( $(echo "$t < $best_base" | bc) )) && best_base=$t
            (( m > peak_base )) && peak_base=$m
            # shellcheck disable=SC2086
            read -r t m < <(measure "$WORK_DIR/cur.wav" "$current" -c "$carrier" -m "$modulator" $settings)
            [[ -z $best_cur ]] || (( $(echo "$t < $best_cur" | bc) )) && best_cur=$t
            (( m > peak_cur )) && peak_cur=$m
        done
        same=yes
        cmp -s "$WORK_DIR/base.wav" "$WORK_DIR/cur.wav" || same=NO
        printf '| %s | %s | %s | %s | %.3f | %.1f | %.1f | %s |\n' "$minutes" "${settings:-defaults}" \
            "$best_base" "$best_cur" "$(echo "$best_cur / $best_base" | bc -l)" \
            "$(echo "$peak_base / 1024" | bc -l)" "$(echo "$peak_cur / 1024" | bc -l)" "$same"
        rm -f "$WORK_DIR/base.wav" "$WORK_DIR/cur.wav"
    done
done
