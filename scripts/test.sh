#!/usr/bin/env bash
# The whole check, stage after stage; the first stage that fails ends it with
# a non-zero status, and so does a stage whose script is missing.
#   BUILD_DIR  the main build directory (default: build, relative to the repo
#              root); the build without test libraries goes to $BUILD_DIR-minimal,
#              the hardening builds to $BUILD_DIR-asan, -tsan, -fuzz and -hard
#   JOBS       build and test parallelism (default: number of cores)
#   FUZZ_SECONDS is passed on to scripts/hardening.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export JOBS

source scripts/install_deps.sh

stage_dependencies()
{
    install_deps clang-format "${VOCODER_TEST_PACKAGES[@]}"
}

stage_configure()
{
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
}

stage_build()
{
    cmake --build "$BUILD_DIR" --parallel "$JOBS"
}

# Every registered test carries a TIMEOUT, so a hang fails in seconds.
stage_test_timeouts()
{
    cmake -DBUILD_DIR="$BUILD_DIR" -P scripts/check_test_timeouts.cmake
}

stage_unit_tests()
{
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$JOBS" |
        tee "$BUILD_DIR/ctest.log"
}

stage_format()
{
    bash scripts/check_format.sh
}

# The tool alone, with GoogleTest and Google Benchmark out of reach: proves
# that neither is needed to build it, and that it writes the same bytes as
# the main build on the built-in example.
stage_minimal_build()
{
    local dir="$BUILD_DIR-minimal"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DVOCODER_BUILD_BENCHMARKS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    cmake --build "$dir" --parallel "$JOBS"
    local example="$dir/example"
    mkdir -p "$example"
    "$dir/make_example" "$example" >/dev/null
    "$dir/vocoder" -c "$example/carrier.wav" -m "$example/modulator.wav" -o "$example/minimal.wav"
    "$BUILD_DIR/vocoder" -c "$example/carrier.wav" -m "$example/modulator.wav" \
        -o "$example/main.wav" >/dev/null
    cmp "$example/minimal.wav" "$example/main.wav"
    echo "minimal_build: the example's output equals the main build's"
}

# Sanitizer builds, the fuzzing run and valgrind.
stage_hardening()
{
    if [[ ! -f scripts/hardening.sh ]]; then
        echo "test.sh: scripts/hardening.sh is missing"
        return 1
    fi
    BUILD_DIR="$BUILD_DIR" bash scripts/hardening.sh
}

STAGES=(dependencies configure build test_timeouts unit_tests format minimal_build hardening)

current_stage=""
report_failure()
{
    local status=$?
    if [[ $status -ne 0 ]]; then
        echo "test.sh: FAILED in stage '$current_stage' (status $status)"
    fi
}
trap report_failure EXIT

timings=()
for current_stage in "${STAGES[@]}"; do
    echo
    echo "==== stage: $current_stage"
    started=$SECONDS
    "stage_$current_stage"
    timings+=("$current_stage $((SECONDS - started)) s")
done
echo
echo "test.sh: all stages passed (${STAGES[*]})"
printf '  %s\n' "${timings[@]}"
# Later stages print a lot; end with the unit tests' summary.
grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$BUILD_DIR/ctest.log" | tail -n 1
