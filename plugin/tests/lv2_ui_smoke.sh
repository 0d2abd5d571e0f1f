#!/usr/bin/env bash
# lv2_ui_smoke.sh STAGE: opens the LV2 bundle's face in jalv.gtk3 and
# closes it, for the stereo and the mono plugin.  Starts a private X server
# (Xvfb) and a private JACK server on the dummy driver, loads each plugin
# from the folder STAGE alone (LV2_PATH names only it) with its own face (not
# jalv's generic controls), waits for the face's window inside jalv's,
# checks that jalv says it instantiated our UI and that the face is at least
# the size it asks for, and ends jalv with SIGTERM.  Exit 77 (skipped) when Xvfb,
# xwininfo, jackd or jalv.gtk3 is not installed.
set -euo pipefail

export LV2_PATH=$1
ui_uri="http://vocoder.invalid/lv2/vocoder#ui"
for program in Xvfb xwininfo jackd jack_wait jalv.gtk3; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "skipped: $program is not installed (Debian xvfb, x11-utils, jackd2, jalv)"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup()
{
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
timeout 90 Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

export JACK_DEFAULT_SERVER="vocoder_lv2_ui_test_$$"
export JACK_NO_AUDIO_RESERVATION=1
timeout 90 jackd --no-realtime -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
if ! timeout 30 jack_wait -w -t 25 >/dev/null 2>&1; then
    echo "FAIL: the JACK server did not start"
    cat "$work/jackd.log"
    exit 1
fi

# The face: a window of the framework's class for the plugin (brand and
# name) inside jalv's; its size as WIDTHxHEIGHT.
face_size()
{
    xwininfo -root -tree 2>/dev/null | grep -F '("Cascade-Cascade Vocoder"' |
        grep -oE '\) +[0-9]+x[0-9]+' | head -n 1 | grep -oE '[0-9]+x[0-9]+' || true
}

for uri in http://vocoder.invalid/lv2/vocoder http://vocoder.invalid/lv2/vocoder-mono; do
    timeout 80 jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    found=""
    for _ in $(seq 300); do
        if ! kill -0 "$jalv_pid" 2>/dev/null; then
            echo "FAIL: jalv.gtk3 ended before the face of $uri appeared"
            cat "$work/jalv.log"
            exit 1
        fi
        if grep -qF "UI:           $ui_uri" "$work/jalv.log" && [[ -n $(face_size) ]]; then
            found=yes
            break
        fi
        sleep 0.1
    done
    if [[ -z $found ]]; then
        kill "$jalv_pid" 2>/dev/null || true
        echo "FAIL: no face of $uri appeared in jalv.gtk3"
        cat "$work/jalv.log"
        xwininfo -root -tree || true
        exit 1
    fi
    size=$(face_size)
    echo "face of $uri: $size"
    # At least the least size the face asks for: two columns of sliders.
    if ((${size%x*} < 460 || ${size#*x} < 360)); then
        kill "$jalv_pid" 2>/dev/null || true
        echo "FAIL: the face of $uri is $size, smaller than it asks for"
        exit 1
    fi

    kill -TERM "$jalv_pid"
    for _ in $(seq 300); do
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$jalv_pid" 2>/dev/null; then
        kill -KILL "$jalv_pid"
        echo "FAIL: jalv.gtk3 did not end on SIGTERM"
        exit 1
    fi
    wait "$jalv_pid" || true
    if grep -qiE "assertion failure|failed to instantiate|Segmentation" "$work/jalv.log"; then
        echo "FAIL: jalv.gtk3 reported a failure for $uri"
        cat "$work/jalv.log"
        exit 1
    fi
    # The window is gone with jalv.
    for _ in $(seq 100); do
        [[ -z $(face_size) ]] && break
        sleep 0.1
    done
done
echo "ok: the LV2 faces opened in jalv.gtk3 and closed"
