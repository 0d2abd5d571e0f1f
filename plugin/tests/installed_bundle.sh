#!/usr/bin/env bash
# installed_bundle.sh BUILD_DIR URI...: installs the build into a fresh
# prefix and checks that the bundle lands in lib/lv2 (or the libdir's lv2)
# with its four files, that lv2ls finds every plugin there and lv2info its
# presets, and that vocoder-bands is installed beside the other programs.
set -euo pipefail

build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log"
bundle=$(find "$prefix" -type d -name vocoder.lv2)
if [[ -z $bundle || $(basename "$(dirname "$bundle")") != lv2 ]]; then
    echo "FAIL: no .../lv2/vocoder.lv2 under the prefix"
    find "$prefix"
    exit 1
fi
for file in manifest.ttl vocoder.ttl presets.ttl vocoder_lv2.so; do
    [[ -f $bundle/$file ]] || { echo "FAIL: $bundle/$file is missing"; exit 1; }
done
[[ -x $prefix/bin/vocoder-bands ]] || { echo "FAIL: bin/vocoder-bands is missing"; exit 1; }

if command -v lv2ls >/dev/null 2>&1; then
    listed=$(LV2_PATH=$(dirname "$bundle") lv2ls)
    for uri in "$@"; do
        grep -qx "$uri" <<<"$listed" || { echo "FAIL: lv2ls does not list $uri"; echo "$listed"; exit 1; }
    done
    # The stereo plugin sorts first.
    [[ $(head -n 1 <<<"$listed") == "$1" ]] || { echo "FAIL: $1 is not listed first"; exit 1; }
fi
if command -v lv2info >/dev/null 2>&1; then
    for uri in "$@"; do
        info=$(LV2_PATH=$(dirname "$bundle") lv2info "$uri" 2>&1)
        for label in "Base sound" "Clear speech" "Whisper" "Pad"; do
            # lv2info prints each preset's label on a line of its own.
            grep -qE "^[[:space:]]+$label\$" <<<"$info" ||
                { echo "FAIL: lv2info lists no preset \"$label\" for $uri"; echo "$info"; exit 1; }
        done
        grep -q "error" <<<"$info" && { echo "FAIL: lv2info reports an error"; echo "$info"; exit 1; }
    done
fi
echo "ok: installed into $bundle"
