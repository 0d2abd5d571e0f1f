#!/usr/bin/env bash
# Checks of what `cmake --install` delivers, run by CTest.
#
#   install_test.sh package    BUILD_DIR SOURCE_DIR LIBDIR VERSION CC CXX
#   install_test.sh manual     SOURCE_DIR
#   install_test.sh bands_manual SOURCE_DIR
#   install_test.sh completion SOURCE_DIR COMPLETION_FILE
#   install_test.sh metadata   SOURCE_DIR VERSION
#
# package: installs the build into a temporary prefix, checks the layout, then
# builds and runs programs outside the tree against it (CMake find_package,
# C++ and C; a plain C program with cc and pkg-config; one that defines
# functions under the engine's unprefixed names) and compares what they
# print; every strong symbol of the installed libraries has the prefix; the
# package files name the licence.  manual: the manual page passes groff's
# warnings and names every message of the program; bands_manual: the same for
# vocoder-bands.  completion: the bash completion offers what it should.
# metadata: the licence and the citation file, whose version is the
# project's.
set -euo pipefail

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# Runs a command quietly; on failure shows its output and fails.
quietly()
{
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        fail "command failed: $*"
    fi
    rm -f "$log"
}

check_package()
{
    local build=$1 source=$2 libdir=$3 version=$4 cc=$5 cxx=$6
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    local prefix=$work/prefix

    quietly cmake --install "$build" --prefix "$prefix"

    local file
    for file in bin/vocoder "$libdir/libvocoder_engine.a" include/vocoder/vocoder.h \
        include/vocoder/filter_bank.h "$libdir/cmake/vocoder/vocoderConfig.cmake" \
        "$libdir/cmake/vocoder/vocoderConfigVersion.cmake" "$libdir/pkgconfig/vocoder.pc" "$libdir/pkgconfig/vocoder-threads.pc" \
        share/man/man1/vocoder.1 share/bash-completion/completions/vocoder; do
        [[ -f $prefix/$file ]] || fail "not installed: $file"
    done
    grep -qx "License: ISC" "$prefix/$libdir/pkgconfig/vocoder.pc" ||
        fail "vocoder.pc does not name the licence ISC"
    grep -qx "# SPDX-License-Identifier: ISC" "$prefix/$libdir/cmake/vocoder/vocoderConfig.cmake" ||
        fail "vocoderConfig.cmake does not name the licence ISC"
    grep -q "^\.TH VOCODER 1 .* \"vocoder $version\"" "$prefix/share/man/man1/vocoder.1" ||
        fail "the installed manual page does not name version $version"
    if [[ -f $prefix/bin/vocoder-bands ]]; then
        grep -q "^\.TH VOCODER-BANDS 1 .* \"vocoder $version\"" \
            "$prefix/share/man/man1/vocoder-bands.1" ||
            fail "vocoder-bands is installed without its manual page of version $version"
        [[ -f $prefix/share/bash-completion/completions/vocoder-bands ]] ||
            fail "vocoder-bands is installed without its bash completion"
    fi
    # The documentation: every file of docs/, pictures included, the licence
    # and the citation file, in share/doc/vocoder, which the manual pages name.
    local doc=$prefix/share/doc/vocoder page
    (cd "$source/docs" && find . -type f | sort) >"$work/docs.expected"
    (cd "$doc" && find . -type f ! -name LICENSE ! -name CITATION.cff | sort) >"$work/docs.installed" ||
        fail "no share/doc/vocoder"
    diff "$work/docs.expected" "$work/docs.installed" >&2 ||
        fail "share/doc/vocoder does not hold exactly the files of docs/"
    cmp -s "$source/docs/bands-default.png" "$doc/bands-default.png" ||
        fail "share/doc/vocoder/bands-default.png differs from docs/"
    for file in LICENSE CITATION.cff; do
        cmp -s "$source/$file" "$doc/$file" || fail "$file is not installed in share/doc/vocoder"
    done
    for page in "$prefix"/share/man/man1/*.1; do
        grep -q "share/doc/vocoder" "$page" || fail "$(basename "$page") does not name share/doc/vocoder"
    done
    [[ -x $prefix/bin/vocoder ]] || fail "bin/vocoder is not executable"
    local usage
    usage=$("$prefix/bin/vocoder") || fail "the installed vocoder without arguments did not end with 0"
    [[ $usage == Usage:* ]] || fail "the installed vocoder printed no usage text"

    # CMake: the consumer project, as its user would build it.
    quietly cmake -S "$source/tests/install/consumer" -B "$work/consumer" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_FLAGS="${CONSUMER_C_FLAGS:-}" -DCMAKE_CXX_FLAGS="${CONSUMER_CXX_FLAGS:-}" \
        -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_LINKER_FLAGS:-}"
    quietly cmake --build "$work/consumer"
    local cxx_line c_cmake_line
    cxx_line=$("$work/consumer/vocode_cxx") || fail "vocode_cxx: $cxx_line"
    c_cmake_line=$("$work/consumer/vocode_c") || fail "vocode_c (CMake): $c_cmake_line"

    # Where the threaded driver is a library of its own, the engine is plain
    # C to its users: a project that enables no C++ compiler links it too.
    local c_only_line=$cxx_line
    if [[ -f $prefix/$libdir/libvocoder_threads.a ]]; then
        quietly cmake -S "$source/tests/install/c_consumer" -B "$work/c_consumer" \
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
            -DCMAKE_C_FLAGS="${CONSUMER_C_FLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_LINKER_FLAGS:-}"
        quietly cmake --build "$work/c_consumer"
        c_only_line=$("$work/c_consumer/vocode_c") || fail "vocode_c (C project): $c_only_line"
        echo "C (C-only project): ${c_only_line//$'\n'/; }"
    fi

    # The version file: a newer major version than installed is refused.
    local major=${version%%.*}
    if cmake -S "$source/tests/install/consumer" -B "$work/too-new" -DCMAKE_PREFIX_PATH="$prefix" \
        -DVOCODER_REQUESTED_VERSION="$((major + 1)).0" >/dev/null 2>&1; then
        fail "find_package(vocoder $((major + 1)).0) accepted version $version"
    fi

    # pkg-config and a plain C compiler.
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    [[ $(pkg-config --modversion vocoder) == "$version" ]] ||
        fail "pkg-config gives version $(pkg-config --modversion vocoder), not $version"
    [[ $(pkg-config --variable=prefix vocoder) == "$prefix" ]] ||
        fail "vocoder.pc names prefix $(pkg-config --variable=prefix vocoder), not $prefix"
    local defines=()
    [[ -f $prefix/include/vocoder/version.h ]] && defines=(-DHAVE_VOCODER_VERSION_H=1)
    # shellcheck disable=SC2046,SC2086 # the flags are separate words
    quietly "$cc" -std=c99 -Wall -Wextra -pedantic -Werror ${CONSUMER_C_FLAGS:-} "${defines[@]}" \
        -I"$source/tests/install" -o "$work/vocode_pc" "$source/tests/install/vocode.c" \
        ${CONSUMER_LINKER_FLAGS:-} $(pkg-config --cflags --libs vocoder)
    local pc_line
    pc_line=$("$work/vocode_pc") || fail "vocode.c (pkg-config): $pc_line"

    # The threaded driver through its own pkg-config file: a C++ program
    # built with nothing but its flags links and vocodes as the others do.
    [[ $(pkg-config --modversion vocoder-threads) == "$version" ]] ||
        fail "pkg-config gives vocoder-threads $(pkg-config --modversion vocoder-threads), not $version"
    # shellcheck disable=SC2046,SC2086 # the flags are separate words
    quietly "$cxx" -std=c++17 -Wall -Wextra -Werror ${CONSUMER_CXX_FLAGS:-} -DHAVE_VOCODER_THREADS=1 \
        -DEXPECTED_VERSION="\"$version\"" -I"$source/tests/install" -o "$work/vocode_threads_pc" \
        "$source/tests/install/consumer/vocode.cpp" ${CONSUMER_LINKER_FLAGS:-} \
        $(pkg-config --cflags --libs vocoder-threads)
    local threads_pc_line
    threads_pc_line=$("$work/vocode_threads_pc") || fail "vocode.cpp (pkg-config vocoder-threads): $threads_pc_line"
    [[ $threads_pc_line == "$cxx_line" ]] ||
        fail "vocode.cpp through vocoder-threads.pc printed $threads_pc_line, not $cxx_line"

    # A program with functions of its own under the engine's unprefixed
    # names links, keeps them, and vocodes as the others do.
    # shellcheck disable=SC2046,SC2086 # the flags are separate words
    quietly "$cc" -std=c99 -Wall -Wextra -pedantic -Werror ${CONSUMER_C_FLAGS:-} \
        -I"$source/tests/install" -o "$work/own_names" "$source/tests/install/own_names.c" \
        ${CONSUMER_LINKER_FLAGS:-} $(pkg-config --cflags --libs vocoder)
    local own_line summary=${cxx_line##*$'\n'} # the last line: frames, peak, hash
    own_line=$("$work/own_names") || fail "own_names.c: $own_line"
    [[ $own_line == "$summary" ]] || fail "own_names.c vocoded to $own_line, the others to $summary"

    # Every strong symbol of the installed libraries carries the prefix.
    local archive
    for archive in "$prefix/$libdir"/libvocoder_*.a; do
        quietly cmake -DNM="${NM:-nm}" -DLIBRARY="$archive" -DEXPECT=prefixed \
            -P "$source/vocoder/tests/exported_symbols_check.cmake"
    done

    echo "C++ (find_package): ${cxx_line//$'\n'/; }"
    echo "C (find_package):   ${c_cmake_line//$'\n'/; }"
    echo "C (pkg-config):     ${pc_line//$'\n'/; }"
    [[ $cxx_line == "$c_cmake_line" && $cxx_line == "$pc_line" && $cxx_line == "$c_only_line" ]] ||
        fail "the three programs vocoded the same signal to different results"
    if [[ -f $prefix/include/vocoder/version.h ]]; then
        [[ $pc_line == "version=$version"$'\n'* ]] || fail "vocoder_version() is not $version"
    fi
}

# The page rendered as plain text on one very long line per paragraph, so
# that no message is broken or hyphenated.
render_manual()
{
    groff -man -Tascii -rLL=4000n "$1" 2>/dev/null | sed 's/.\x08//g' | tr -s ' \n' ' '
}

# check_manual PAGE SOURCE...: PAGE passes groff's and man's warnings and
# names every message that the SOURCE files print.
check_manual()
{
    local page=$1
    shift
    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on the manual page: $warnings"
    [[ -z $warnings ]] || fail "groff warns about the manual page:"$'\n'"$warnings"
    if command -v man >/dev/null 2>&1; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
        [[ -z $warnings ]] || fail "man warns about the manual page:"$'\n'"$warnings"
    else
        echo "skipped: man's warnings, since man (Debian man-db) is not installed"
    fi

    # Every message the program prints, up to its first placeholder, escape
    # or quote, appears in the page.
    local text message missing=0
    text=$(render_manual "$page")
    while IFS= read -r message; do
        [[ -n $message ]] || continue
        if [[ $text != *"$message"* ]]; then
            echo "not in the manual page: $message" >&2
            missing=1
        fi
    done < <(grep -ohE '"(Error|Info|note|Success)[^"%\\]*' "$@" | sed 's/^"//' | sort -u)
    [[ $missing -eq 0 ]] || fail "the manual page misses messages of the program"
}

check_completion()
{
    local source=$1
    # shellcheck source=/dev/null
    source "$2"

    # words typed so far (the last one being completed) | one expected reply
    # ("(none)": no reply at all) | a reply that must not be there (optional)
    local cases=(
        "vocoder --thr|--threads"
        "vocoder --|--version"
        "vocoder --|--quiet"
        "vocoder --|--attack"
        "vocoder -|-c"
        "vocoder -|--threads"
        "vocoder --bits |24"
        "vocoder --bits 3|32|16"
        "vocoder --modulator-channel m|mix"
        "vocoder --synth p|pulse:"
        "vocoder -b |(none)"
        "vocoder --threads |(none)"
        "vocoder -c in.wav -o --|(none)|--threads"
        "vocoder -m |-"
        "vocoder --bits = 2|24|16"
        "vocoder --bits=3|--bits=32"
        "vocoder --bits =|=24"
        "vocoder --synth =|=saw:"
        "vocoder --|--format"
        "vocoder --format f|flac"
        "vocoder --format o|opus|mp3"
        "vocoder --format=m|--format=mp3"
    )
    local entry words expected absent
    for entry in "${cases[@]}"; do
        IFS='|' read -r words expected absent <<<"$entry"
        # shellcheck disable=SC2206 # split into words as the shell would
        COMP_WORDS=($words)
        [[ $words == *' ' ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$words
        COMP_POINT=${#words}
        COMPREPLY=()
        _vocoder vocoder "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        local reply=" ${COMPREPLY[*]} "
        if [[ $expected == "(none)" ]]; then
            [[ ${#COMPREPLY[@]} -eq 0 ]] || fail "'$words': expected no reply, got:$reply"
        else
            [[ $reply == *" $expected "* ]] || fail "'$words': '$expected' not offered, got:$reply"
        fi
        if [[ -n $absent && $reply == *" $absent "* ]]; then
            fail "'$words': '$absent' offered, got:$reply"
        fi
    done

    # The completion offers the long options that the manual page describes
    # (each an item of its own, after .TP), no more and no fewer.
    local offered documented
    # shellcheck disable=SC2154 # set by the completion file
    offered=$(printf '%s\n' "${_vocoder_long_options[@]}" | sort)
    documented=$(sed -n '/^\.TP/{n;p}' "$source/man/vocoder.1" | grep -E '^\.B[IR]? \\-\\-' |
        awk '{print $2}' | sed 's/\\-/-/g' | sort -u)
    [[ $offered == "$documented" ]] ||
        fail "long options of the completion and the manual page differ:"$'\n'"$(diff <(echo "$offered") <(echo "$documented"))"
}

# check_metadata SOURCE VERSION: LICENSE holds the ISC licence of the
# vocoder authors, and CITATION.cff cites the program at VERSION.
check_metadata()
{
    local source=$1 version=$2 cff=$1/CITATION.cff
    [[ $(head -n 1 "$source/LICENSE") == "ISC License" ]] || fail "LICENSE is not the ISC licence"
    grep -qx "Copyright (c) 2026 the vocoder authors" "$source/LICENSE" ||
        fail "LICENSE names no copyright of the vocoder authors"
    grep -q "^Permission to use, copy, modify, and/or distribute this software for any$" \
        "$source/LICENSE" || fail "LICENSE lacks the ISC permission notice"

    # A top-level key's value, without quotes.
    cff_value()
    {
        sed -n "s/^$1:[[:space:]]*//p" "$cff" | sed 's/^"\(.*\)"$/\1/; s/^'\''\(.*\)'\''$/\1/'
    }
    [[ $(cff_value cff-version) == 1.2.0 ]] || fail "CITATION.cff: cff-version is not 1.2.0"
    [[ $(cff_value version) == "$version" ]] ||
        fail "CITATION.cff cites version '$(cff_value version)', the project is $version"
    [[ $(cff_value title) == "vocoder: a channel vocoder and cochlear-implant simulation toolkit" ]] ||
        fail "CITATION.cff: the title is '$(cff_value title)'"
    [[ $(cff_value license) == ISC ]] || fail "CITATION.cff: the licence is not ISC"
    [[ -n $(cff_value message) ]] || fail "CITATION.cff has no message"
    # The authors: one entity, by name.
    sed -n '/^authors:/,/^[^[:space:]-]/p' "$cff" | grep -qE '^[[:space:]]*-[[:space:]]+name:[[:space:]]+"?The vocoder authors"?$' ||
        fail "CITATION.cff does not name the entity \"The vocoder authors\" as author"
    echo "ok: LICENSE and CITATION.cff (version $version)"
}

mode=${1:-}
shift || true
case $mode in
package) check_package "$@" ;;
manual) check_manual "$1/man/vocoder.1" "$1"/app/*.cpp "$1"/run/*.cpp ;;
bands_manual) check_manual "$1/man/vocoder-bands.1" "$1"/tools/*.cpp "$1/run/layout_options.cpp" ;;
completion) check_completion "$@" ;;
metadata) check_metadata "$@" ;;
*) fail "usage: install_test.sh package|manual|bands_manual|completion|metadata ARGS" ;;
esac
