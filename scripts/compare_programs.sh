#!/usr/bin/env bash
# Runs two builds of vocoder and vocoder-sim over the same inputs and option
# sets and reports every difference of status, message or output byte: the
# check that a change of structure changed nothing a user sees.
#   compare_programs.sh OLD_BUILD_DIR NEW_BUILD_DIR
# Needs espeak-ng and sox (the speech and the saw and noise carriers).
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
espeak-ng -w voice.wav "Seven silver swans swim silently. She sells sea shells." 2>/dev/null
sox voice.wav -r 44100 speech.wav 2>/dev/null
seconds=$(soxi -D speech.wav)
sox -n -r 44100 -c 1 saw.wav synth "$seconds" saw 110 saw 165 saw 220 gain -n -3 2>/dev/null
sox -n -r 44100 -c 2 noise.wav synth "$seconds" whitenoise gain -n -3
sox -n -r 22050 -c 1 other-rate.wav synth 2 sine 300

vocoder_sets=(
    "" "-b 32 -f 8" "-b 4 -f 1" "-b 96 -f 8 --threads 1" "-r 0.5 -s 2" "-s 0.25"
    "--mix 0.5" "--mix 0.5 --loudness -23" "--loudness -16" "--level -6" "--bits 24 --noise 0.5"
    "--bits 32" "--attack 0.005 --release 0.3 -s 2" "--format flac" "--threads 3"
    "-b 3" "-f 9" "-r 5" "-s 9" "--mix 2" "--bits 8" "--bogus" "--atack 0.1" "-b 20x"
)
differences=0
compare()
{
    local label=$1
    shift
    local o n
    o=$(cd old && { "$old/$1" "${@:2}" >stdout 2>stderr && echo 0 || echo $?; })
    n=$(cd new && { "$new/$1" "${@:2}" >stdout 2>stderr && echo 0 || echo $?; })
    touch old/out new/out  # a refused run writes none
    if [[ $o != "$n" ]] || ! cmp -s old/stdout new/stdout || ! cmp -s old/stderr new/stderr ||
        ! cmp -s old/out new/out; then
        echo "differs: $label"
        differences=$((differences + 1))
    fi
    rm -f old/out new/out
}
mkdir old new
for carrier in saw.wav noise.wav; do
    for set in "${vocoder_sets[@]}"; do
        # shellcheck disable=SC2086 # the set is words
        compare "vocoder -c $carrier $set" vocoder -c "../$carrier" -m ../speech.wav -o out $set
    done
done
compare "vocoder --synth" vocoder --synth saw:110,165 -m ../speech.wav -o out
compare "vocoder other rate" vocoder -c ../saw.wav -m ../other-rate.wav -o out
compare "vocoder --resample" vocoder -c ../saw.wav -m ../other-rate.wav -o out --resample
compare "vocoder no words" vocoder
sim_sets=(
    "" "--bands 16 --carrier sine" "--spacing log --order 2 --causal" "--envelope 50:4 --rectify full"
    "--n-of-m 4:250" "--shift 3 --seed 7" "--level -3" "--loudness -23 --bits 24" "--format flac"
    "--bands 65" "--range 8000:100" "--carrier tone" "--bogus" "--greenwood-k 2"
)
for set in "${sim_sets[@]}"; do
    # shellcheck disable=SC2086
    compare "vocoder-sim $set" vocoder-sim -i ../speech.wav -o out $set
done
echo "compare_programs: ${differences} difference(s) over $((${#vocoder_sets[@]} * 2 + 4 + ${#sim_sets[@]})) runs"
[[ $differences -eq 0 ]]
