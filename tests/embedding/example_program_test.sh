#!/usr/bin/env bash
# The embedding example (examples/vocode_files.c) against the program: on the
# built-in example it writes as many frames as the program, each sample within
# two 16-bit steps of the program's: libsndfile stores x as x * 32767 rounded
# to the nearest integer, the program as the floor of (x + 1) * 32767.5 less
# 32768, and the two differ by up to (1 - x) / 2 plus one step of rounding;
# and an out-of-range band count gets the
# engine's status sentence.
#
#   example_program_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/make_example" "$work" >/dev/null
"$build/vocoder" -c "$work/carrier.wav" -m "$work/modulator.wav" -o "$work/program.wav" >/dev/null
"$build/vocode_files" "$work/carrier.wav" "$work/modulator.wav" "$work/example.wav"

/usr/bin/python3 - "$work/program.wav" "$work/example.wav" <<'PY'
import array, sys, wave
def samples(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2, path
        data = array.array("h", w.readframes(w.getnframes()))
        return w.getnchannels(), w.getframerate(), data
program, example = samples(sys.argv[1]), samples(sys.argv[2])
assert program[:2] == example[:2], (program[:2], example[:2])
assert len(program[2]) == len(example[2]) > 0, (len(program[2]), len(example[2]))
worst = max(abs(a - b) for a, b in zip(program[2], example[2]))
assert worst <= 2, f"a sample differs by {worst} steps"
print(f"example: {len(example[2])} samples, within {worst} steps of the program's")
PY

set +e
message=$("$build/vocode_files" "$work/carrier.wav" "$work/modulator.wav" "$work/bad.wav" 300 2>&1)
status=$?
set -e
[[ $status -eq 1 ]] || { echo "FAIL: 300 bands ended with $status"; exit 1; }
expected=$'Error: The bands parameter is out of range.\nThe allowed range is between 4 and 96 (inclusive).'
[[ $message == "$expected" ]] || { echo "FAIL: 300 bands said: $message"; exit 1; }
[[ ! -e $work/bad.wav ]] || { echo "FAIL: a refused run wrote its output"; exit 1; }
echo "example: 300 bands refused with the engine's sentence"
