#!/usr/bin/env bash
# The hardening stages of the test command, run after the main tests:
#   1. the whole test suite built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (BUILD_DIR-asan), run with ctest;
#   2. the threaded tests (ctest label "threads", build target
#      threaded_tests) built with ThreadSanitizer (BUILD_DIR-tsan), halting at
#      the first report;
#   3. a bounded libFuzzer run (about a minute) over the whole file-to-output
#      path, starting from a seed corpus that the project generates
#      (BUILD_DIR-fuzz, clang), and a shorter one over MIDI files and the note
#      synth that plays them;
#   4. the vocoder executable under valgrind's memcheck on a few real runs,
#      which must show no error and no leak (BUILD_DIR-hard, no sanitizer).
# Exits non-zero as soon as a stage fails.
#
#   BUILD_DIR      the main build directory, whose name the builds here
#                  extend (default: build, relative to the repository root)
#   FUZZ_SECONDS   length of the fuzzing run (default 60)
#   MIDI_FUZZ_SECONDS  length of the MIDI files' fuzzing run (default 20)
#   JOBS           build and test parallelism (default: number of cores)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
MIDI_FUZZ_SECONDS="${MIDI_FUZZ_SECONDS:-20}"
BUILD_DIR="${BUILD_DIR:-build}"
BUILD_DIR="${BUILD_DIR%/}"
[[ $BUILD_DIR == /* ]] || BUILD_DIR="$ROOT/$BUILD_DIR"
ASAN_DIR="$BUILD_DIR-asan"
TSAN_DIR="$BUILD_DIR-tsan"
FUZZ_BUILD="$BUILD_DIR-fuzz"
HARD_DIR="$BUILD_DIR-hard"

need_packages=()
command -v clang++ >/dev/null || need_packages+=(clang)
command -v valgrind >/dev/null || need_packages+=(valgrind)
command -v sox >/dev/null || need_packages+=(sox)
command -v python3 >/dev/null || need_packages+=(python3)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need_packages+=(libclang-rt-14-dev)
if ((${#need_packages[@]} > 0)); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "hardening: missing ${need_packages[*]}; install them (as root: apt-get install -y ...)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi

stage() { printf '\n=== hardening: %s (at %d s) ===\n' "$*" "$SECONDS"; }

# --- 1. sanitizers -----------------------------------------------------------
stage "AddressSanitizer + UndefinedBehaviorSanitizer test suite ($ASAN_DIR)"
# The build type's optimisation with line tables only (-g1): enough for every
# report's file and line, and much less to compile and link than full debug
# information.
LINE_TABLES="-O2 -g1 -DNDEBUG"
SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$ASAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$LINE_TABLES" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$LINE_TABLES" \
    -DCMAKE_C_FLAGS="$SAN_FLAGS" -DCMAKE_CXX_FLAGS="$SAN_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVOCODER_BUILD_BENCHMARKS=OFF \
    -DVOCODER_BUILD_PLUGIN_FORMATS=OFF >/dev/null
cmake --build "$ASAN_DIR" -j"$JOBS"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$ASAN_DIR" -j"$JOBS" --output-on-failure --no-tests=error

# --- 2. threads --------------------------------------------------------------
stage "ThreadSanitizer on the threaded tests ($TSAN_DIR)"
TSAN_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$LINE_TABLES" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$LINE_TABLES" \
    -DCMAKE_C_FLAGS="$TSAN_FLAGS" -DCMAKE_CXX_FLAGS="$TSAN_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DVOCODER_BUILD_BENCHMARKS=OFF \
    -DVOCODER_BUILD_PLUGIN_FORMATS=OFF >/dev/null
cmake --build "$TSAN_DIR" -j"$JOBS" --target threaded_tests vocoder
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir "$TSAN_DIR" -L threads -j"$JOBS" --output-on-failure --no-tests=error

# --- 3. fuzzing --------------------------------------------------------------
stage "libFuzzer, ${FUZZ_SECONDS} s ($FUZZ_BUILD)"
FUZZ_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g"
cmake -S "$ROOT" -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$FUZZ_FLAGS" -DCMAKE_CXX_FLAGS="$FUZZ_FLAGS" \
    -DBUILD_TESTING=OFF -DVOCODER_FUZZ=ON >/dev/null
cmake --build "$FUZZ_BUILD" -j"$JOBS" --target vocoder_fuzzer make_seed_corpus
FUZZ_DIR="$FUZZ_BUILD/fuzzing"
rm -rf "$FUZZ_DIR"
mkdir -p "$FUZZ_DIR/seeds" "$FUZZ_DIR/corpus" "$FUZZ_DIR/artifacts"
"$FUZZ_BUILD/make_seed_corpus" "$FUZZ_DIR/seeds"
cp "$ROOT"/tests/fuzz_regressions/cases/* "$FUZZ_DIR/seeds/" 2>/dev/null || true
WORKERS=$((JOBS > 8 ? 8 : JOBS))
set +e
# With -jobs every worker writes fuzz-N.log into the working directory.
(cd "$FUZZ_DIR" && ASAN_OPTIONS="detect_leaks=1" \
    "$FUZZ_BUILD/vocoder_fuzzer" -max_total_time="$FUZZ_SECONDS" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -jobs="$WORKERS" -workers="$WORKERS" \
    -artifact_prefix="$FUZZ_DIR/artifacts/" "$FUZZ_DIR/corpus" "$FUZZ_DIR/seeds" \
    >"$FUZZ_DIR/fuzzer.log" 2>&1)
fuzz_status=$?
set -e
cat "$FUZZ_DIR"/fuzz-*.log >>"$FUZZ_DIR/fuzzer.log" 2>/dev/null || true
runs=$(grep -h -o 'Done [0-9]* runs' "$FUZZ_DIR/fuzzer.log" | awk '{s += $2} END {print s + 0}')
echo "fuzzing: $runs executions in $WORKERS workers, corpus $(ls "$FUZZ_DIR/corpus" | wc -l) inputs"
if ((fuzz_status != 0)) || [[ -n "$(ls -A "$FUZZ_DIR/artifacts")" ]]; then
    grep -h -A40 -E 'ERROR|broke a rule|deadly signal' "$FUZZ_DIR/fuzzer.log" | head -80
    echo "hardening: the fuzzer found a failing input: $(ls "$FUZZ_DIR/artifacts")" >&2
    exit 1
fi

# The MIDI file reader and the note synth behind it, from a few files of
# the kinds sequencers write: type 0 under running status, type 1 with a
# tempo track, a bend and a registered bend range, an SMPTE division.
stage "libFuzzer on MIDI files, ${MIDI_FUZZ_SECONDS} s ($FUZZ_BUILD)"
cmake --build "$FUZZ_BUILD" -j"$JOBS" --target midi_fuzzer
MIDI_DIR="$FUZZ_BUILD/midi-fuzzing"
rm -rf "$MIDI_DIR"
mkdir -p "$MIDI_DIR/seeds" "$MIDI_DIR/corpus" "$MIDI_DIR/artifacts"
/usr/bin/python3 - "$MIDI_DIR/seeds" <<'SEEDS'
import struct, sys
def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body
def track(events):
    return chunk(b"MTrk", bytes(events) + bytes([0, 0xFF, 0x2F, 0]))
def header(kind, tracks, division):
    return chunk(b"MThd", struct.pack(">HHH", kind, tracks, division))
seeds = {
    # running status, a note off as a note on at velocity 0
    "type0.mid": header(0, 1, 96) + track([0, 0x90, 60, 100, 96, 64, 80, 0, 60, 0, 0, 64, 0]),
    # a tempo track with a change; a registered bend range, notes and a bend
    "type1.mid": header(1, 2, 480)
    + track([0, 0xFF, 0x51, 3, 7, 0xA1, 0x20, 0x83, 0x60, 0xFF, 0x51, 3, 3, 0xD0, 0x90])
    + track([0, 0xB1, 101, 0, 0, 100, 0, 0, 6, 12, 0, 0x91, 48, 64, 0x81, 0, 0xE1, 0, 0x40,
             0, 48, 0, 16, 0xE0, 0x7F, 0x7F]),
    # 25 frames a second of 40 ticks
    "smpte.mid": header(0, 1, 0xE728) + track([0, 0x90, 69, 127, 0x81, 0, 0x80, 69, 0]),
}
for name, data in seeds.items():
    with open(sys.argv[1] + "/" + name, "wb") as f:
        f.write(data)
SEEDS
set +e
(cd "$MIDI_DIR" && ASAN_OPTIONS="detect_leaks=1" \
    "$FUZZ_BUILD/midi_fuzzer" -max_total_time="$MIDI_FUZZ_SECONDS" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -jobs="$WORKERS" -workers="$WORKERS" \
    -artifact_prefix="$MIDI_DIR/artifacts/" "$MIDI_DIR/corpus" "$MIDI_DIR/seeds" \
    >"$MIDI_DIR/fuzzer.log" 2>&1)
fuzz_status=$?
set -e
cat "$MIDI_DIR"/fuzz-*.log >>"$MIDI_DIR/fuzzer.log" 2>/dev/null || true
runs=$(grep -h -o 'Done [0-9]* runs' "$MIDI_DIR/fuzzer.log" | awk '{s += $2} END {print s + 0}')
echo "MIDI fuzzing: $runs executions in $WORKERS workers, corpus $(ls "$MIDI_DIR/corpus" | wc -l) inputs"
if ((fuzz_status != 0)) || [[ -n "$(ls -A "$MIDI_DIR/artifacts")" ]]; then
    grep -h -A40 -E 'ERROR|broke a rule|deadly signal' "$MIDI_DIR/fuzzer.log" | head -80
    echo "hardening: the MIDI fuzzer found a failing input: $(ls "$MIDI_DIR/artifacts")" >&2
    exit 1
fi

# --- 4. valgrind -------------------------------------------------------------
stage "valgrind memcheck of the vocoder ($HARD_DIR)"
cmake -S "$ROOT" -B "$HARD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$HARD_DIR" -j"$JOBS" --target vocoder make_example
VG_DIR="$HARD_DIR/valgrind"
rm -rf "$VG_DIR"
mkdir -p "$VG_DIR"
"$HARD_DIR/make_example" "$VG_DIR" >/dev/null
# Two seconds of the example, and a float carrier holding a NaN.
sox "$VG_DIR/carrier.wav" "$VG_DIR/short_carrier.wav" trim 0 2
sox "$VG_DIR/modulator.wav" "$VG_DIR/short_modulator.wav" trim 0 2
sox "$VG_DIR/short_carrier.wav" -e floating-point -b 32 "$VG_DIR/float_carrier.wav" remix 1
printf 'not a sound' >"$VG_DIR/text.wav"
python3 - "$VG_DIR/float_carrier.wav" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'data') + 8 + 400
data[at:at + 4] = struct.pack('<f', float('nan'))
open(sys.argv[1], 'wb').write(data)
PY
VG=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --quiet)
C="$VG_DIR/short_carrier.wav"
M="$VG_DIR/short_modulator.wav"
run_case() {
    local expected=$1
    shift
    local status=0
    "${VG[@]}" "$HARD_DIR/vocoder" "$@" >"$VG_DIR/last.out" 2>"$VG_DIR/last.err" || status=$?
    if [[ $status -ne $expected || -s "$VG_DIR/last.err" ]]; then
        echo "valgrind run failed (status $status, expected $expected): vocoder $*" >&2
        cat "$VG_DIR/last.out" "$VG_DIR/last.err" >&2
        exit 1
    fi
    echo "clean (status $status): vocoder $*"
}
run_case 0 -c "$C" -m "$M" -o "$VG_DIR/out.wav"
run_case 0 -c "$C" -m "$M" -o "$VG_DIR/out.wav" -b 96 -f 8 -s 4 -r 0.002
run_case 0 -c "$C" -m "$M" -o "$C"
run_case 1 -c "$VG_DIR/float_carrier.wav" -m "$M" -o "$VG_DIR/out.wav"
run_case 1 -c "$VG_DIR/text.wav" -m "$M" -o "$VG_DIR/out.wav"
run_case 1 -c "$M" -m "$M" -o /dev/full
stage "all hardening stages passed"
