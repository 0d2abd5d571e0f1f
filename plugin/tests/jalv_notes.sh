#!/usr/bin/env bash
# jalv_notes.sh STAGE URI: starts a private JACK server on the dummy driver,
# loads the plugin in jalv from the folder STAGE alone, sets the carrier
# source to the built-in synth, and plays it from jack_midiseq (a looped
# note) connected to jalv's note port: the carrier meter stays at its floor
# before the connection and rises once the notes arrive.
# Exit 77 (skipped) when jackd, jalv or jack_midiseq is not installed.
set -euo pipefail

export LV2_PATH=$1
uri=$2

for program in jackd jalv jack_lsp jack_wait jack_connect jack_midiseq; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "skipped: $program is not installed (Debian jackd2, jalv)"
        exit 77
    fi
done

work=$(mktemp -d)
export JACK_DEFAULT_SERVER="vocoder_notes_test_$$"
export JACK_NO_AUDIO_RESERVATION=1
timeout -k 5 60 jackd --no-realtime -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
sequencer_pid=
cleanup()
{
    # Each program under a timeout that ends in SIGKILL, so that no wait
    # here can outlast it.
    if [[ -n $sequencer_pid ]]; then
        kill "$sequencer_pid" 2>/dev/null || true
        wait "$sequencer_pid" 2>/dev/null || true
    fi
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if ! timeout 15 jack_wait -w -t 10 >"$work/jack_wait.log" 2>&1; then
    echo "FAIL: the JACK server did not start"
    cat "$work/jackd.log"
    exit 1
fi

# Middle C held for 30000 of every 44100 frames.
timeout -k 5 40 jack_midiseq notes_source 44100 0 60 30000 >"$work/midiseq.log" 2>&1 &
sequencer_pid=$!

client=vocoder_notes_test
{
    sleep 1
    echo "set carrier_source 2"
    echo "set mix 0"
    sleep 1
    echo "monitors"
    sleep 0.5
    timeout -k 2 10 jack_lsp >"$work/ports" 2>&1 || true
    timeout -k 2 10 jack_connect notes_source:out "$client:notes" >"$work/connect.log" 2>&1 ||
        true
    sleep 2
    echo "monitors"
    sleep 0.5
} | timeout -k 5 30 jalv -x -n "$client" "$uri" >"$work/jalv.out" 2>&1 || {
    echo "FAIL: jalv ended with status $? for $uri"
    cat "$work/jalv.out"
    exit 1
}

if ! grep -q "^$client:notes" "$work/ports"; then
    echo "FAIL: no JACK MIDI port $client:notes for $uri"
    cat "$work/ports" "$work/connect.log"
    exit 1
fi
levels=$(grep -o "carrier_level = [-0-9.]*" "$work/jalv.out" | sed "s/.* = //" || true)
first=$(head -n 1 <<<"$levels")
last=$(tail -n 1 <<<"$levels")
if [[ -z $first || $(wc -l <<<"$levels") -lt 2 ]]; then
    echo "FAIL: jalv showed no carrier meter twice for $uri"
    cat "$work/jalv.out"
    exit 1
fi
# Before the notes: the floor, -90 dBFS; with a note held, a saw at full
# volume times 0.35 peaks near -4 dBFS (velocity 100 of 127).
if ! awk -v a="$first" -v b="$last" 'BEGIN { exit !(a <= -89.9 && b > -20) }'; then
    echo "FAIL: the carrier meter read $first dBFS before the notes and $last after"
    cat "$work/jalv.out" "$work/connect.log" "$work/midiseq.log"
    exit 1
fi
echo "ok: jalv played $uri from MIDI (carrier $first dBFS, then $last dBFS)"
