#!/usr/bin/env bash
# The whole check, stage after stage; the first stage that fails ends it with
# a non-zero status.  BUILD_DIR (default: build, relative to the repo root)
# picks the build directory, JOBS the build's parallelism.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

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

stage_unit_tests()
{
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j8 |
        tee "$BUILD_DIR/ctest.log"
}

stage_format()
{
    bash scripts/check_format.sh
}

# Sanitizer build and fuzz run, when the tree has them.
stage_hardening()
{
    if [[ -x scripts/hardening.sh ]]; then
        scripts/hardening.sh
    else
        echo "skipped: no executable scripts/hardening.sh"
    fi
}

STAGES=(dependencies configure build unit_tests format hardening)

current_stage=""
report_failure()
{
    local status=$?
    if [[ $status -ne 0 ]]; then
        echo "test.sh: FAILED in stage '$current_stage' (status $status)"
    fi
}
trap report_failure EXIT

for current_stage in "${STAGES[@]}"; do
    echo
    echo "==== stage: $current_stage"
    "stage_$current_stage"
done
echo
echo "test.sh: all stages passed (${STAGES[*]})"
# Later stages print a lot; end with the unit tests' summary.
grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$BUILD_DIR/ctest.log" | tail -n 1
