#!/usr/bin/env bash
# vocoder-sim against the NumPy/SciPy implementation of the same processing
# (scripts/sim_reference.py), side by side in one run: 60 s of speech
# (espeak-ng, 22050 Hz, and the same at 44100 Hz) at the defaults, on every
# CPU and on one, best of three wall-clock times each, beside the time
# Python takes to start and import what the reference imports; then what
# bounds vocoder-sim (sim_bench: a band's six passes follow each other, so
# their time is a floor however many CPUs share the bands); then a manifest
# of 200 short sentences on 1 thread and on every CPU; then memory: the
# peak resident set and the seconds per minute of audio of 1, 5 and 9
# minutes of speech at 44100 Hz (on every CPU and on 2 threads) and of a
# manifest of eight 1-minute rows on eight threads, against the bound of
# 256 MiB; then the seconds and the peak resident memory (/usr/bin/time)
# of a manifest at the size bound of tiny rows.  Prints Markdown table rows.
#   BUILD_DIR (default build) holds a built vocoder-sim (and sim_bench, for
#   the floor).
#   BEFORE, if set, is another vocoder-sim (an earlier build) timed in the
#   same run beside it.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${BUILD_DIR:-build}
sim=$build/vocoder-sim
before=${BEFORE:-}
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

# row LABEL OURS THEIRS: a table row with the ratio.
row()
{
    printf '| %s | %s | %s | %.1f |\n' "$1" "$2" "$3" "$(echo "$3 / $2" | bc -l)"
}

echo "| input | vocoder-sim (s) | NumPy/SciPy (s) | ratio |"
echo "|---|---|---|---|"
for hz in 22050 44100; do
    input=$work/speech${hz:0:2}.wav
    theirs=$(best_of_three /usr/bin/python3 scripts/sim_reference.py "$input" "$work/theirs.wav")
    row "60 s of speech, $hz Hz, defaults" \
        "$(best_of_three "$sim" -i "$input" -o "$work/ours.wav")" "$theirs"
    row "the same, vocoder-sim on 1 thread" \
        "$(best_of_three "$sim" -i "$input" -o "$work/ours.wav" --threads 1)" "$theirs"
    if [[ -n $before ]]; then
        row "the same, the earlier vocoder-sim" \
            "$(best_of_three "$before" -i "$input" -o "$work/ours.wav")" "$theirs"
        row "the same, the earlier vocoder-sim on 1 thread" \
            "$(best_of_three "$before" -i "$input" -o "$work/ours.wav" --threads 1)" "$theirs"
    fi
done
# The Hilbert envelope (ours an FIR transformer, SciPy's by FFT) and the
# current spread, 22050 Hz, sine carriers so that the outputs compare: the
# times, and the relative RMS difference of the two outputs.
input=$work/speech22.wav
for extra in "--envelope hilbert:160" "--spread 4" "--envelope hilbert:50 --spread 8"; do
    read -r -a words <<<"--carrier sine $extra"
    theirs=$(best_of_three /usr/bin/python3 scripts/sim_reference.py "$input" "$work/theirs.wav" \
        "${words[@]}")
    row "60 s of speech, 22050 Hz, ${words[*]}" \
        "$(best_of_three "$sim" -i "$input" -o "$work/ours.wav" --bits 32 "${words[@]}")" "$theirs"
    /usr/bin/python3 -c '
import sys
import numpy as np
from scipy.io import wavfile
a = wavfile.read(sys.argv[1])[1].astype(float)
b = wavfile.read(sys.argv[2])[1].astype(float)
print("| the outputs differ by (relative RMS) | %.2g | | |" % (np.sqrt(np.mean((a - b) ** 2) / np.mean(b ** 2))))
' "$work/ours.wav" "$work/theirs.wav"
done
printf '| Python started, NumPy and SciPy imported, nothing done | | %s | |\n' \
    "$(best_of_three /usr/bin/python3 -c 'import numpy, scipy.io.wavfile, scipy.signal')"

if [[ -x $build/sim_bench ]]; then
    "$build/sim_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$work/floor.json" 2>/dev/null
    echo
    /usr/bin/python3 scripts/sim_floor.py "$work/floor.json"
fi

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
printf '| %.1f s each | %s | %s | %.1f |\n' "$(soxi -D "$work/batch/sentence.wav")" "$one" "$all" \
    "$(echo "$one / $all" | bc -l)"
if [[ -n $before ]]; then
    one=$(best_of_three "$before" --manifest "$work/batch/m.csv" --threads 1)
    all=$(best_of_three "$before" --manifest "$work/batch/m.csv")
    printf '| the same, the earlier vocoder-sim | %s | %s | %.1f |\n' "$one" "$all" \
        "$(echo "$one / $all" | bc -l)"
fi

# peak_and_seconds COMMAND...: "MB SECONDS", the child's peak resident set
# (getrusage) and wall-clock time, the best of three.
peak_and_seconds()
{
    /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys, time
best = None
for _ in range(3):
    start = time.monotonic()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.monotonic() - start
    best = took if best is None else min(best, took)
print("%.0f %.3f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024, best))
PY
}

for minutes in 1 5 9; do
    sox "$work/speech44.wav" "$work/m$minutes.wav" repeat $((minutes - 1))
done
mkdir -p "$work/rows"
echo "input,output,seed" >"$work/rows/m.csv"
for i in $(seq 1 8); do
    echo "../m1.wav,$i.wav,$i" >>"$work/rows/m.csv"
done
echo
echo "| input, 44100 Hz, defaults | threads | peak MB | s | s a minute of audio |" \
    "earlier peak MB | earlier s a minute | ratio (earlier / now) |"
echo "|---|---|---|---|---|---|---|---|"
# memory_row LABEL MINUTES THREADS WORDS...
memory_row()
{
    local label=$1 minutes=$2 threads=$3
    shift 3
    local now then=("" "")
    read -r -a now <<<"$(peak_and_seconds "$sim" "$@" --threads "$threads")"
    if [[ -n $before ]]; then
        read -r -a then <<<"$(peak_and_seconds "$before" "$@" --threads "$threads")"
    fi
    local per=$(echo "${now[1]} / $minutes" | bc -l)
    if [[ -n $before ]]; then
        local thenPer=$(echo "${then[1]} / $minutes" | bc -l)
        printf '| %s | %s | %s | %s | %.3f | %s | %.3f | %.2f |\n' "$label" "$threads" \
            "${now[0]}" "${now[1]}" "$per" "${then[0]}" "$thenPer" "$(echo "$thenPer / $per" | bc -l)"
    else
        printf '| %s | %s | %s | %s | %.3f | | | |\n' "$label" "$threads" "${now[0]}" "${now[1]}" \
            "$per"
    fi
}
for minutes in 1 5 9; do
    for threads in 0 2; do
        memory_row "$minutes min of speech" "$minutes" "$threads" -i "$work/m$minutes.wav" \
            -o "$work/ours.wav"
    done
done
memory_row "manifest, 8 rows of 1 min" 8 8 --manifest "$work/rows/m.csv"
echo "(threads 0: the CPUs, $(nproc) here; the bound: 256 MiB = 268 MB resident)"

# A manifest at the size bound (64 MiB) of tiny rows whose checks pass:
# every row reads one input and writes its own output in one folder.  The
# input does not exist, so that each row fails as soon as it runs (the
# checks look at what is written, not at what is read).  Measured twice:
# the checks alone (the same rows, the last one writing into a folder that
# does not exist: every check runs, then that one problem ends the run),
# and the checks with every row run on every CPU.
mkdir -p "$work/big/o"
/usr/bin/python3 - "$work/big/m.csv" "$work/big/last.csv" <<'EOF'
import sys
limit = 64 << 20
rows = [b"input,output\n"]
size = len(rows[0])
while True:
    row = b"s.wav,o/%d\n" % (len(rows) - 1)
    if size + len(row) > limit:
        break
    rows.append(row)
    size += len(row)
with open(sys.argv[1], "wb") as f:
    f.write(b"".join(rows))
rows[-1] = b"s.wav,none/0\n"
with open(sys.argv[2], "wb") as f:
    f.write(b"".join(rows))
EOF
big_rows=$(($(wc -l <"$work/big/m.csv") - 1))
# "SECONDS | MiB" of one run: wall-clock time and peak resident memory.
measured()
{
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    local seconds kilobytes
    read -r seconds kilobytes < <(tail -n 1 "$work/time.txt")
    printf '%s | %.0f' "$seconds" "$(echo "$kilobytes / 1024" | bc -l)"
}
echo
echo "| manifest of 64 MiB, $big_rows rows | seconds | peak resident (MiB) |"
echo "|---|---|---|"
for program in "$sim" ${before:+"$before"}; do
    which=
    [[ $program == "$sim" ]] || which=", the earlier vocoder-sim"
    printf '| the checks alone%s | %s |\n' "$which" \
        "$(measured "$program" --manifest "$work/big/last.csv" --threads "$(nproc)")"
    printf '| the checks and every row, %s CPUs%s | %s |\n' "$(nproc)" "$which" \
        "$(measured "$program" --manifest "$work/big/m.csv" --threads "$(nproc)")"
done
