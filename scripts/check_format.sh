#!/usr/bin/env bash
# Fails when a tracked C or C++ source in the code folders differs from what
# clang-format makes of it under the root .clang-format.  Reformat with
#   clang-format -i <file>
# CLANG_FORMAT overrides the program; clang-format-14 is preferred, since
# other versions lay some constructs out differently.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ -n ${CLANG_FORMAT:-} ]]; then
    formatter=$CLANG_FORMAT
elif command -v clang-format-14 >/dev/null 2>&1; then
    formatter=clang-format-14
else
    formatter=clang-format
fi
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "check_format: $formatter not found (Debian package clang-format)"
    exit 1
fi

folders=()
for folder in cpu vocoder threads files audio_in sound audio_out terminal controls run app sim sim_run sim_app python tests bench examples fuzz tools plugin; do
    [[ -d $folder ]] && folders+=("$folder")
done

files=()
while IFS= read -r -d '' file; do
    case $file in
    *.h | *.cpp | *.c) [[ -f $file ]] && files+=("$file") ;;
    esac
done < <(git ls-files -z -- "${folders[@]}")

if [[ ${#files[@]} -eq 0 ]]; then
    echo "check_format: no tracked sources found"
    exit 1
fi

unformatted=()
for file in "${files[@]}"; do
    if ! "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done

echo "check_format: $("$formatter" --version | head -n 1)"
if [[ ${#unformatted[@]} -ne 0 ]]; then
    echo "check_format: ${#unformatted[@]} of ${#files[@]} files need formatting:"
    for file in "${unformatted[@]}"; do
        changed=$("$formatter" "$file" | diff "$file" - | grep -c '^[<>]' || true)
        echo "  $file ($changed diff lines)"
    done
    echo "check_format: fix with: $formatter -i <file>"
    exit 1
fi
echo "check_format: ${#files[@]} files formatted correctly"
