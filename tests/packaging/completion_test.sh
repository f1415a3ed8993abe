#!/usr/bin/env bash
# Drives vandrel's bash completion as bash-completion does, in a non-interactive bash:
#   completion_test.sh COMPLETION_FILE VANDREL
# The options each verb completes are those of "vandrel help VERB", so the two cannot part.
set -uo pipefail
completion=$1
vandrel=$(realpath "$2")
system=/usr/share/bash-completion/bash_completion
[ -r "$system" ] || { echo "bash-completion is not installed ($system)"; exit 1; }
source "$system"
source "$completion"
# The completion runs "vandrel drives" as the command was typed: here the one under test.
PATH=$(dirname "$vandrel"):$PATH

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The completions of the command line up to its end, one a line, sorted. The line is split
# into words as bash splits it for completion (at blanks and at the characters of
# COMP_WORDBREAKS such as ":" and "="); a line ending in a blank completes a new, empty word.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    local rest=$1 word=
    COMP_WORDS=()
    while [ -n "$rest" ]; do
        local ch=${rest:0:1}
        rest=${rest:1}
        if [[ $ch == [[:blank:]] ]]; then
            [ -n "$word" ] && COMP_WORDS+=("$word")
            word=
        elif [[ $COMP_WORDBREAKS == *"$ch"* && $ch != [[:blank:]] ]]; then
            [ -n "$word" ] && [[ $COMP_WORDBREAKS != *"${word: -1}"* ]] && { COMP_WORDS+=("$word"); word=; }
            word+=$ch
        else
            [ -n "$word" ] && [[ $COMP_WORDBREAKS == *"${word: -1}"* ]] && { COMP_WORDS+=("$word"); word=; }
            word+=$ch
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vandrel vandrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

expect() {  # LINE EXPECTED...: exactly these completions
    local got want
    got=$(complete_line "$1")
    shift
    want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
    [ "$got" = "$want" ] || fail "completing '$LINE_SHOWN': got [$(echo $got)], want [$(echo $want)]"
}
check() { LINE_SHOWN=$1; expect "$@"; }

[ "$(complete -p vandrel)" = "complete -F _vandrel vandrel" ] || fail "complete -p vandrel: $(complete -p vandrel 2>&1)"

check "vandrel " drives scan view recover clear search help --help --version
check "vandrel re" recover
check "vandrel help " drives scan view recover clear search
check "vandrel scan img --format " table tsv json
check "vandrel scan img --sort d" dir
check "vandrel scan img --condition " intact fragmented overwritten partial unknown
check "vandrel scan img --files " ""

# Each verb completes the options of its own help's usage, the common options of vandrel
# --help, and --help.
common=$("$vandrel" --help | grep '^common options:')
for verb in drives scan view recover clear search; do
    usage=$("$vandrel" help "$verb" | sed -n '/^usage:/,/^$/p')
    want=$( (grep -o -- '--[a-z][a-z-]*' <<<"$usage$common"; echo --help) | sort -u)
    got=$(complete_line "vandrel $verb --" | sort -u)
    [ "$got" = "$want" ] || fail "vandrel $verb --: got [$(echo $got)], want [$(echo $want)]"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/out" "$tmp/sub"
: >"$tmp/floppy.img"
: >"$tmp/fat.ima"
# A partitioned image: two partitions, so two PATH@N.
truncate -s 8M "$tmp/disk.img"
printf 'label: dos\n,2M,6\n,,b\n' | sfdisk -q "$tmp/disk.img" || fail "sfdisk"

check "vandrel scan $tmp/f" "$tmp/fat.ima" "$tmp/floppy.img"
check "vandrel drives $tmp/floppy.img $tmp/fa" "$tmp/fat.ima"
check "vandrel recover $tmp/disk.img@" "$tmp/disk.img@1" "$tmp/disk.img@2"
check "vandrel scan --fast $tmp/disk.img@2" "$tmp/disk.img@2"
check "vandrel scan $tmp/floppy.img@" ""
# After SOURCE comes INDEX or TEXT: no file names.
check "vandrel view $tmp/floppy.img " ""
check "vandrel recover $tmp/floppy.img --to-dir $tmp/o" "$tmp/out"
check "vandrel recover $tmp/floppy.img 1 --to $tmp/fl" "$tmp/floppy.img"
# X:=PATH: bash breaks the word at "=", so only the path is completed.
check "vandrel drives --drive D:=$tmp/fl" "$tmp/floppy.img"

# Block devices under /dev and nothing else there.
got=$(complete_line "vandrel scan /dev/")
while read -r f; do
    [ -z "$f" ] || [ -b "$f" ] || [ -d "$f" ] || fail "/dev/ completes $f, which is no block device"
done <<<"$got"
first=$(find /dev -maxdepth 1 -type b | sort | head -1)
if [ -n "$first" ]; then
    grep -qx "$first" <<<"$got" || fail "/dev/ does not complete $first"
fi
grep -qx /dev/null <<<"$got" && fail "/dev/ completes /dev/null"

if [ $failures -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "bash completion: all cases passed"
