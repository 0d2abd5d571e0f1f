#!/usr/bin/env bash
# ui_smoke.sh STANDALONE: opens the plugin's face and closes it.  Starts a
# private X server (Xvfb) and a private JACK server on the dummy driver,
# starts the standalone on them, waits for its window "Cascade Vocoder" to
# appear, measures it, and ends the standalone with SIGTERM, which must end
# it with status 0.  Exit 77 (skipped) when Xvfb, xwininfo or jackd is not
# installed.
set -euo pipefail

standalone=$1
for program in Xvfb xwininfo jackd jack_wait; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "skipped: $program is not installed (Debian xvfb, x11-utils, jackd2)"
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

# Xvfb picks a free display and writes its number to the descriptor.
exec 3>"$work/display"
timeout 90 Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

export JACK_DEFAULT_SERVER="vocoder_ui_test_$$"
export JACK_NO_AUDIO_RESERVATION=1
timeout 90 jackd --no-realtime -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
if ! timeout 30 jack_wait -w -t 25 >/dev/null 2>&1; then
    echo "FAIL: the JACK server did not start"
    cat "$work/jackd.log"
    exit 1
fi

"$standalone" >"$work/standalone.log" 2>&1 &
standalone_pid=$!
found=""
for _ in $(seq 300); do
    if ! kill -0 "$standalone_pid" 2>/dev/null; then
        echo "FAIL: the standalone ended before its window appeared"
        cat "$work/standalone.log"
        exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"Cascade Vocoder"'; then
        found=yes
        break
    fi
    sleep 0.1
done
if [[ -z $found ]]; then
    kill "$standalone_pid" 2>/dev/null || true
    echo "FAIL: no window \"Cascade Vocoder\" appeared"
    cat "$work/standalone.log"
    exit 1
fi
geometry=$(xwininfo -name "Cascade Vocoder" | grep -E "Width|Height" | tr -s ' ' | tr '\n' ' ')
echo "window: $geometry"

kill -TERM "$standalone_pid"
status=0
for _ in $(seq 300); do
    kill -0 "$standalone_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$standalone_pid" 2>/dev/null; then
    kill -KILL "$standalone_pid"
    echo "FAIL: the standalone did not end on SIGTERM"
    exit 1
fi
wait "$standalone_pid" || status=$?
if [[ $status -ne 0 ]]; then
    echo "FAIL: the standalone ended with status $status"
    cat "$work/standalone.log"
    exit 1
fi
if grep -q "assertion failure" "$work/standalone.log"; then
    echo "FAIL: the framework reported an assertion failure"
    cat "$work/standalone.log"
    exit 1
fi
echo "ok: the face opened ($geometry) and closed"
