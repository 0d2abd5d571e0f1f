#!/usr/bin/env bash
# The bash completion of vocoder-bands: what it offers for the words typed
# so far, and exactly the options that the manual page describes.
#   completion_check.sh COMPLETION_FILE MANUAL_PAGE
set -euo pipefail
# shellcheck disable=SC1090
source "$1"
page=$(realpath "$2")

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/plots"
touch "$work/bands.svg" "$work/BANDS.SVG" "$work/notes.txt"
cd "$work"

# words typed so far (the last one being completed) | one expected reply
# ("(none)": no reply at all) | a reply that must not be there (optional)
cases=(
    "vocoder-bands --r|--rate"
    "vocoder-bands -|--help"
    "vocoder-bands -|-o"
    "vocoder-bands -b 8 -|-s"
    "vocoder-bands -o |bands.svg|notes.txt"
    "vocoder-bands -o B|BANDS.SVG"
    "vocoder-bands -o p|plots"
    "vocoder-bands -o n|(none)"
    "vocoder-bands -b |(none)"
    "vocoder-bands --rate |(none)"
    "vocoder-bands --rate = |(none)"
    "vocoder-bands --rate=4|(none)"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r words expected absent <<<"$entry"
    # shellcheck disable=SC2206 # split into words as the shell would
    COMP_WORDS=($words)
    [[ $words == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vocoder_bands vocoder-bands "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    reply=" ${COMPREPLY[*]} "
    if [[ $expected == "(none)" ]]; then
        [[ ${#COMPREPLY[@]} -eq 0 ]] || fail "'$words': expected no reply, got:$reply"
    else
        [[ $reply == *" $expected "* ]] || fail "'$words': '$expected' not offered, got:$reply"
    fi
    if [[ -n ${absent:-} && $reply == *" $absent "* ]]; then
        fail "'$words': '$absent' offered, got:$reply"
    fi
done

# The options of the manual page's OPTIONS section (each an item of its own,
# after .TP), no more and no fewer.
# shellcheck disable=SC2154 # set by the completion file
offered=$(printf '%s\n' "${_vocoder_bands_options[@]}" | sort)
documented=$(sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$page" | grep -E '^\.B[IR]? \\-' |
    awk '{print $2}' | sed 's/\\-/-/g; s/"//g' | sort -u)
[[ $offered == "$documented" ]] ||
    fail "options of the completion and the manual page differ:"$'\n'"$(diff <(echo "$offered") <(echo "$documented"))"
echo "ok: $(echo "$offered" | wc -l) options, as the manual page describes them"
