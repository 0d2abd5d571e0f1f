#!/usr/bin/env bash
# validate_turtle.sh BUNDLE_DIR FOREIGN_BUNDLE_DIR: the bundle's Turtle files
# against the schemas that come with LV2 itself (the Turtle files of Debian's
# lv2-dev, and no other bundle installed beside them) with sord_validate,
# which must find no error.  The broken foreign bundle FOREIGN_BUNDLE_DIR on
# LV2_PATH must not change that result.
# And, to show that the check bites, the same files with one port index
# turned into a string must be refused.  Exit 77 (skipped) when
# sord_validate or the schemas are absent.
set -euo pipefail

bundle=$1
foreign=$2
schemas=()
if command -v dpkg-query >/dev/null 2>&1; then
    while IFS= read -r file; do
        [[ $file == *.ttl && -f $file ]] && schemas+=("$file")
    done < <(dpkg-query -L lv2-dev 2>/dev/null || true)
fi
if ! command -v sord_validate >/dev/null 2>&1 || [[ ${#schemas[@]} -eq 0 ]]; then
    echo "skipped: sord_validate (Debian sordi) or the LV2 schemas (lv2-dev) are not installed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# validate LOG TURTLE...: sord_validate over the schemas and the files.
validate()
{
    local log=$1
    shift
    sord_validate "${schemas[@]}" "$@" >"$log" 2>&1
}

if ! validate "$work/good.log" "$bundle"/*.ttl; then
    echo "FAIL: sord_validate refuses the bundle"
    cat "$work/good.log"
    exit 1
fi
grep 'Found 0 errors' "$work/good.log"

# A foreign bundle whose Turtle breaks the schemas and the syntax, on
# LV2_PATH and in the home folder's .lv2, where hosts look.
mkdir -p "$work/lv2" "$work/home/.lv2"
cp -r "$foreign" "$work/lv2/"
cp -r "$foreign" "$work/home/.lv2/"
if ! LV2_PATH="$work/lv2:${LV2_PATH:-/usr/lib/lv2}" HOME="$work/home" \
    validate "$work/foreign.log" "$bundle"/*.ttl; then
    echo "FAIL: with a broken bundle on LV2_PATH sord_validate refuses the bundle"
    cat "$work/foreign.log"
    exit 1
fi
if ! cmp -s "$work/good.log" "$work/foreign.log"; then
    echo "FAIL: a broken bundle on LV2_PATH changes the result"
    diff "$work/good.log" "$work/foreign.log" || true
    exit 1
fi
# The foreign files do fail the same schemas: they would have shown.
if validate "$work/foreign-itself.log" "$work/lv2"/*/*.ttl; then
    echo "FAIL: sord_validate accepts the broken foreign bundle"
    exit 1
fi
echo "ok: a broken bundle on LV2_PATH changes nothing"

mkdir "$work/damaged"
cp "$bundle/manifest.ttl" "$work/damaged/"
sed 's/lv2:index 0 ;/lv2:index "zero" ;/' "$bundle/vocoder.ttl" >"$work/damaged/vocoder.ttl"
if cmp -s "$bundle/vocoder.ttl" "$work/damaged/vocoder.ttl"; then
    echo "FAIL: the damaged copy is unchanged"
    exit 1
fi
if validate "$work/bad.log" "$work/damaged"/*.ttl; then
    echo "FAIL: sord_validate accepts a string as a port index"
    exit 1
fi
echo "ok: a damaged copy is refused ($(grep -o 'Found [0-9]* errors' "$work/bad.log"))"
