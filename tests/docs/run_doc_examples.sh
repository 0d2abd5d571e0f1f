#!/usr/bin/env bash
# Runs every ```sh block of the given Markdown files, each in a fresh empty
# folder with the built programs first on PATH, so that the examples the
# documentation shows cannot go stale.  A block fails the test when any of
# its commands fails (bash -e, pipefail), and when sox warns that it clipped
# samples (an example whose input is already distorted).
#   run_doc_examples.sh BUILD_DIR FILE.md...
# Exit status 77 (skipped) when sox or espeak-ng, which make the examples'
# inputs, are missing.
set -uo pipefail

build_dir=$(cd "$1" && pwd)
shift
for tool in sox espeak-ng; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run_doc_examples: $tool is not installed; skipped"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
blocks=0
for file in "$@"; do
    # Splits the file into one script per ```sh block, numbered in order.
    awk -v out="$work/$(basename "$file")" '
        /^```sh$/ { n++; inside = 1; name = out "." n ".sh"; printf "" > name; next }
        /^```/ { if (inside) { inside = 0; close(name) } ; next }
        inside { print >> name }
    ' "$file"
    for script in "$work/$(basename "$file")".*.sh; do
        [[ -e "$script" ]] || continue
        blocks=$((blocks + 1))
        folder="$script.run"
        mkdir "$folder"
        failed=
        # SOX_OPTS: sox itself prints its warnings, whatever the caller set.
        if ! (cd "$folder" && SOX_OPTS=-V2 PATH="$build_dir:$PATH" bash -euo pipefail "$script") \
            >"$folder.log" 2>&1; then
            failed="a command failed"
        elif grep -q "^sox WARN .* clipped [0-9]* samples" "$folder.log"; then
            failed="sox clipped samples"
        fi
        if [[ -n $failed ]]; then
            echo "FAILED ($failed): $file, block ${script##*.md.}"
            sed 's/^/    /' "$script"
            echo "  output:"
            tail -n 20 "$folder.log" | sed 's/^/    /'
            failures=$((failures + 1))
        fi
    done
done
echo "run_doc_examples: $blocks blocks, $failures failed"
[[ $blocks -gt 0 && $failures -eq 0 ]]
