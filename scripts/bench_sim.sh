#!/usr/bin/env bash
# vocoder-sim against the NumPy/SciPy implementation of the same processing
# (scripts/sim_reference.py), side by side in one run: 60 s of speech
# (espeak-ng, 22050 Hz, and the same at 44100 Hz) at the defaults, best of
# three wall-clock times each; then a manifest of 200 short sentences on
# 1 thread and on every CPU.  Prints Markdown table rows.
#   BUILD_DIR (default build) holds a built vocoder-sim.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${BUILD_DIR:-build}
sim=$build/vocoder-sim
[[ -x $sim ]] || { echo "bench_sim: build $sim first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. \
It is easy to tell the depth of a well. These days a chicken leg is a rare dish."
espeak-ng -w "$work/long.wav" "$(for _ in $(seq 1 12); do printf '%s ' "$text"; done)"
sox "$work/long.wav" "$work/speech22.wav" trim 0 60
sox "$work/speech22.wav" -r 44100 "$work/speech44.wav"

best_of_three()
{
    local best=
    for _ in 1 2 3; do
        local start end took
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        took=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
    done
    printf '%.3f' "$best"
}

echo "| input | vocoder-sim (s) | NumPy/SciPy (s) | ratio |"
echo "|---|---|---|---|"
for rate in 22 44; do
    ours=$(best_of_three "$sim" -i "$work/speech$rate.wav" -o "$work/ours.wav")
    theirs=$(best_of_three /usr/bin/python3 scripts/sim_reference.py "$work/speech$rate.wav" "$work/theirs.wav")
    printf '| 60 s of speech, %s Hz, defaults | %s | %s | %.1f |\n' "${rate}050" "$ours" "$theirs" \
        "$(echo "$theirs / $ours" | bc -l)" | sed 's/44050/44100/'
done

mkdir -p "$work/batch/out"
espeak-ng -w "$work/batch/sentence.wav" "$text"
echo "input,output,seed" >"$work/batch/m.csv"
for i in $(seq 1 200); do
    echo "sentence.wav,out/$i.wav,$i" >>"$work/batch/m.csv"
done
one=$(best_of_three "$sim" --manifest "$work/batch/m.csv" --threads 1)
all=$(best_of_three "$sim" --manifest "$work/batch/m.csv")
echo
echo "| batch of 200 sentences | 1 thread (s) | $(nproc) CPUs (s) | speed-up |"
echo "|---|---|---|---|"
printf '| %s s each | %s | %s | %.1f |\n' "$(soxi -D "$work/batch/sentence.wav")" "$one" "$all" \
    "$(echo "$one / $all" | bc -l)"
