#!/usr/bin/env bash
# installed_bundle.sh BUILD_DIR LIBDIR BUNDLE LOAD_CHECK OTHER_BUNDLE OTHER_BINARY URI...:
# installs the build into a fresh prefix whose LIBDIR/lv2 already holds
# another package's bundle folder named vocoder.lv2 (the Turtle files of
# OTHER_BUNDLE and the binary OTHER_BINARY, with a URI of its own), and
# checks that ours lands beside it as LIBDIR/lv2/BUNDLE with its four files,
# leaving the other bundle's files as they were; that both packages'
# plugins load from that folder (LOAD_CHECK, on lilv); that lv2ls finds
# every plugin there and lv2info its presets; and that vocoder-bands is
# installed beside the other programs.  VOCODER_FORMAT_FILES names the other
# formats' files (relative to the prefix) when they are built: each must be
# installed, a shared object exporting its format's entry or a program.
set -euo pipefail

build=$1
libdir=$2
bundle_name=$3
load_check=$4
other_source=$5
other_binary=$6
shift 6
other_uri=http://other.invalid/lv2/vocoder

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
lv2=$prefix/$libdir/lv2

# The other package's bundle, installed first, and a copy to compare with.
mkdir -p "$work/other" "$lv2"
cp "$other_source/manifest.ttl" "$other_source/vocoder.ttl" "$work/other/"
cp "$other_binary" "$work/other/vocoder.so"
cp -r "$work/other" "$lv2/vocoder.lv2"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
bundle=$lv2/$bundle_name
if [[ ! -d $bundle ]]; then
    echo "FAIL: no $libdir/lv2/$bundle_name under the prefix"
    find "$prefix"
    exit 1
fi
for file in manifest.ttl vocoder.ttl presets.ttl vocoder_lv2.so; do
    [[ -f $bundle/$file ]] || { echo "FAIL: $bundle/$file is missing"; exit 1; }
done
if ! diff -r "$work/other" "$lv2/vocoder.lv2"; then
    echo "FAIL: installing changed the other package's bundle $libdir/lv2/vocoder.lv2"
    exit 1
fi
[[ -x $prefix/bin/vocoder-bands ]] || { echo "FAIL: bin/vocoder-bands is missing"; exit 1; }
for file in ${VOCODER_FORMAT_FILES:-}; do
    [[ -f $prefix/$file ]] || { echo "FAIL: $file is not installed"; find "$prefix"; exit 1; }
    case $file in
    *.clap) entry=clap_entry ;;
    *.so) entry=GetPluginFactory ;;
    *) [[ -x $prefix/$file ]] || { echo "FAIL: $file is not a program"; exit 1; }; continue ;;
    esac
    if command -v nm >/dev/null 2>&1 && ! nm -D --defined-only "$prefix/$file" | grep -qw "$entry"; then
        echo "FAIL: $file does not export $entry"
        exit 1
    fi
done

# Both packages' plugins load from the one folder, each from its own bundle.
if ! loaded=$("$load_check" "$lv2" "$@" "$other_uri"); then
    echo "FAIL: not every plugin loads from $lv2:"
    echo "$loaded"
    exit 1
fi
expected=$(printf "%s $bundle_name\n" "$@")$'\n'"$other_uri vocoder.lv2"
if [[ $loaded != "$expected" ]]; then
    echo "FAIL: the plugins load from other bundles than expected:"
    diff <(echo "$expected") <(echo "$loaded") || true
    exit 1
fi

if command -v lv2ls >/dev/null 2>&1; then
    listed=$(LV2_PATH=$lv2 lv2ls)
    for uri in "$@" "$other_uri"; do
        grep -qx "$uri" <<<"$listed" || { echo "FAIL: lv2ls does not list $uri"; echo "$listed"; exit 1; }
    done
    # The stereo plugin sorts first of ours.
    [[ $(grep -vx "$other_uri" <<<"$listed" | head -n 1) == "$1" ]] ||
        { echo "FAIL: $1 is not listed first"; exit 1; }
else
    echo "skipped: the listing by lv2ls (Debian lilv-utils), which is not installed"
fi
if command -v lv2info >/dev/null 2>&1; then
    for uri in "$@"; do
        info=$(LV2_PATH=$lv2 lv2info "$uri" 2>&1)
        for label in "Base sound" "Clear speech" "Whisper" "Pad"; do
            # lv2info prints each preset's label on a line of its own.
            grep -qE "^[[:space:]]+$label\$" <<<"$info" ||
                { echo "FAIL: lv2info lists no preset \"$label\" for $uri"; echo "$info"; exit 1; }
        done
        grep -q "error" <<<"$info" && { echo "FAIL: lv2info reports an error"; echo "$info"; exit 1; }
    done
else
    echo "skipped: the presets by lv2info (Debian lilv-utils), which is not installed"
fi
echo "ok: installed into $bundle beside $lv2/vocoder.lv2"
