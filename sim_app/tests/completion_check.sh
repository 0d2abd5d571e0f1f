#!/usr/bin/env bash
# The bash completion of vocoder-sim offers exactly the options its --help
# lists, and the words of the options that take listed words.
#   completion_check.sh VOCODER_SIM COMPLETION_FILE
set -euo pipefail
program=$1
# shellcheck disable=SC1090
source "$2"
listed=$("$program" --help | grep -o -- '\(^\|[ ,]\)-\{1,2\}[a-z][a-z-]*' | tr -d ' ,' | sort -u)
# shellcheck disable=SC2154 # set by the completion file
offered=$(printf '%s\n' "${_vocoder_sim_options[@]}" | sort -u)
if [[ $listed != "$offered" ]]; then
    echo "completion_check: the completion and --help differ:"
    diff <(echo "$listed") <(echo "$offered") || true
    exit 1
fi
complete_words()
{
    COMP_WORDS=(vocoder-sim "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vocoder_sim
    printf '%s\n' "${COMPREPLY[@]}"
}
[[ $(complete_words --carrier '') == $'noise\nsine\nlow-noise' ]] || { echo "completion_check: --carrier"; exit 1; }
[[ $(complete_words --centre m) == midpoint ]] || { echo "completion_check: --centre"; exit 1; }
[[ $(complete_words --spacing g) == greenwood ]] || { echo "completion_check: --spacing"; exit 1; }
[[ $(complete_words --cau) == --causal ]] || { echo "completion_check: --causal"; exit 1; }
# --format offers the words the program accepts, as its refusal lists them.
accepted=$({ "$program" -i - -o - --format '' 2>&1 || true; } | sed -n 's/^The accepted values are \(.*\)\.$/\1/p' |
    sed 's/ and /, /; s/, /\n/g')
[[ -n $accepted && $(complete_words --format '') == "$accepted" ]] ||
    { echo "completion_check: --format offers other words than \"$accepted\""; exit 1; }
echo "completion_check: $(echo "$offered" | wc -l) options offered, as --help lists them"
