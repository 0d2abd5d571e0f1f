#!/usr/bin/env bash
# jalv_load.sh STAGE URI...: starts a private JACK server on the dummy driver,
# loads each plugin in jalv from the folder STAGE alone (LV2_PATH names only
# it), checks that its ports appear in the server, changes a control through
# jalv's command line, lists the bundle's presets and loads each with jalv's
# preset command, and lets it run.
# Exit 77 (skipped) when jackd or jalv is not installed.
set -euo pipefail

export LV2_PATH=$1
shift

for program in jackd jalv jack_lsp jack_wait; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "skipped: $program is not installed (Debian jackd2, jalv)"
        exit 77
    fi
done

work=$(mktemp -d)
export JACK_DEFAULT_SERVER="vocoder_lv2_test_$$"
export JACK_NO_AUDIO_RESERVATION=1
timeout 90 jackd --no-realtime -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
cleanup()
{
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

status=0
index=0
for uri in "$@"; do
    client="vocoder_test_$index"
    index=$((index + 1))
    # jalv reads commands from standard input and ends at its end.
    {
        sleep 1
        jack_lsp >"$work/ports" 2>&1
        echo "set bands 40"
        sleep 0.5
        echo "controls"
        sleep 0.5
        echo "monitors"
        sleep 0.5
        echo "presets"
        sleep 0.5
        for preset in clear-speech whisper pad base; do
            echo "preset $uri#$preset"
            sleep 0.3
            echo "controls"
            sleep 0.3
        done
    } | timeout 30 jalv -x -n "$client" "$uri" >"$work/jalv.out" 2>&1 || {
        echo "FAIL: jalv ended with status $? for $uri"
        cat "$work/jalv.out"
        status=1
        continue
    }
    for port in modulator carrier out; do
        if ! grep -q "^$client:$port" "$work/ports"; then
            echo "FAIL: no JACK port $client:$port* for $uri"
            cat "$work/ports"
            status=1
        fi
    done
    if ! grep -q "bands = 40.000000" "$work/jalv.out"; then
        echo "FAIL: jalv did not take the control change for $uri"
        cat "$work/jalv.out"
        status=1
    fi
    # The four presets listed, the control each sets apart from the base
    # sound (plugin/plugin_presets.h) in force after it was loaded, and the
    # meters among the output controls jalv shows.
    for expected in "#base (Base sound)" "#clear-speech (Clear speech)" "#whisper (Whisper)" \
        "#pad (Pad)" "release = 0.010000" "noise = 0.300000" "carrier_source = 1.000000" \
        "release = 0.400000" "carrier_level = " "output_level = "; do
        if ! grep -qF "$expected" "$work/jalv.out"; then
            echo "FAIL: no \"$expected\" in jalv's output for $uri"
            cat "$work/jalv.out"
            status=1
        fi
    done
    # The base sound, loaded last, sets the program's release and carrier.
    if [[ $(grep "^release = " "$work/jalv.out" | tail -n 1) != "release = 0.030000" ||
        $(grep "^carrier_source = " "$work/jalv.out" | tail -n 1) != "carrier_source = 0.000000" ]]; then
        echo "FAIL: the base sound did not bring the release back to 0.03 for $uri"
        status=1
    fi
    [[ $status -eq 0 ]] && echo "ok: jalv ran $uri and loaded its presets"
done
exit $status
