#!/usr/bin/env bash
# Builds the vocoder (Release), writes the built-in example pair and vocodes
# it.  Run from anywhere; BUILD_DIR (default: build, relative to the repo
# root) picks the build directory.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
EXAMPLE_DIR="$BUILD_DIR/example"

source scripts/install_deps.sh
# shellcheck disable=SC2119  # no extra packages: the base set only
install_deps

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target vocoder make_example

mkdir -p "$EXAMPLE_DIR"
"$BUILD_DIR/make_example" "$EXAMPLE_DIR"
"$BUILD_DIR/vocoder" -c "$EXAMPLE_DIR/carrier.wav" -m "$EXAMPLE_DIR/modulator.wav" \
    -o "$EXAMPLE_DIR/vocoded.wav"

echo "The vocoded example is $EXAMPLE_DIR/vocoded.wav"
echo "(carrier: $EXAMPLE_DIR/carrier.wav, modulator: $EXAMPLE_DIR/modulator.wav)"
