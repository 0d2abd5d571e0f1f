#!/usr/bin/env bash
# validate_turtle.sh BUNDLE_DIR: the bundle's Turtle files against the LV2
# schemas with sord_validate, which must find no error; and, to show that the
# check bites, the same files with one port index turned into a string must
# be refused.  Exit 77 (skipped) when sord_validate or the schemas are absent.
set -euo pipefail

bundle=$1
shopt -s nullglob
schemas=(/usr/lib/lv2/*.lv2/*.ttl)
if ! command -v sord_validate >/dev/null 2>&1 || [[ ${#schemas[@]} -eq 0 ]]; then
    echo "skipped: sord_validate (Debian sordi) or the LV2 schemas (lv2-dev) are not installed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! sord_validate "${schemas[@]}" "$bundle"/*.ttl >"$work/good.log" 2>&1; then
    echo "FAIL: sord_validate refuses the bundle"
    cat "$work/good.log"
    exit 1
fi
grep 'Found 0 errors' "$work/good.log"

cp "$bundle/manifest.ttl" "$work/"
sed 's/lv2:index 0 ;/lv2:index "zero" ;/' "$bundle/vocoder.ttl" >"$work/vocoder.ttl"
if cmp -s "$bundle/vocoder.ttl" "$work/vocoder.ttl"; then
    echo "FAIL: the damaged copy is unchanged"
    exit 1
fi
if sord_validate "${schemas[@]}" "$work"/*.ttl >"$work/bad.log" 2>&1; then
    echo "FAIL: sord_validate accepts a string as a port index"
    exit 1
fi
echo "ok: a damaged copy is refused ($(grep -o 'Found [0-9]* errors' "$work/bad.log"))"
