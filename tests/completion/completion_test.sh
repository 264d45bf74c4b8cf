#!/usr/bin/env bash
# Loads the completion script in a plain bash and checks what it offers
# for a table of command lines typed in a folder of known files.
# Usage: completion_test.sh COMPLETION-SCRIPT
set -u
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir docs 'my docs'
touch notes.txt notes.lst data.bin docs/a.txt "it's here"
# ~ is this folder, so that names under it are known.
HOME=$work

# shellcheck source=/dev/null
source "$script" || { echo "cannot load $script"; exit 1; }

failures=0
# check 'COMMAND LINE' 'EXPECTED...': the candidates for the last word of the
# line (a line ending in a space completes an empty word), sorted. Words are
# split at spaces, not at a space after a backslash, and reach the function
# as typed, as bash hands them over.
check()
{
    local line=$1 expected=$2 function word= i
    local -a COMP_WORDS COMPREPLY
    for ((i = 0; i < ${#line}; i++)); do
        case ${line:i:1} in
            '\') word+=${line:i:2}; ((i++)) ;;
            ' ') [[ -n $word ]] && COMP_WORDS+=("$word"); word= ;;
            *) word+=${line:i:1} ;;
        esac
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    function=$(complete -p "${COMP_WORDS[0]##*/}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    if [[ -z $function ]]; then
        echo "FAIL: no completion loaded for ${COMP_WORDS[0]}"
        ((failures++))
        return
    fi
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line' offered '$got', expected '$expected'"
        ((failures++))
    fi
}

check 'eolmend -s'              '-safe -sbl'
check 'eolmend -'               '--help --version -7bit -V -add -check -equal -i -noskip -np -q -rm -safe -sbl -v'
check 'eolmend -rm no'          'notes.lst notes.txt'
check 'eolmend -i '             ''
check 'eolmend -i -3600 no'     'notes.lst notes.txt'
check 'eolmend a.txt b.txt -r'  ''
check 'eolmend a.txt -r'        '-rm'
check 'eolmend a.txt --h'       '--help'
check 'eolmend a.txt b.txt --'  ''
check 'escshow -c'              '-cind -cont -cstr'
check 'escshow -w '             ''
check 'escshow -cont -cstr '    ''
check 'escshow -cind '          ''
check 'escshow -o d'            'data.bin docs'
check 'escshow -onotes.l'       '-onotes.lst'
check 'escshow -odo'            '-odocs/'
check 'escshow docs/'           'docs/a.txt'
# An attached name comes back quoted as bash quotes a name of its own.
check 'escshow -omy'            '-omy\ docs/'
check 'escshow -oit'            "-oit\\'s\\ here"
check 'escundo -o~/no'          '-o~/notes.lst -o~/notes.txt'
check 'escundo -o~/my\ d'       '-o~/my\ docs/'
check 'escshow -o~root'         '-o~root/'
check 'escshow ~root'           '~root/'
check 'escundo -'               '--help --version -o'
check 'escshow --'              '--help --version'
check 'escshow -o --'           ''
check 'escundo notes.lst -o da' 'data.bin'
check 'duocheck -V'             '-V -VA'
check 'duocheck a b --v'        '--version'
check 'duocheck data.bin no'    'notes.lst notes.txt'
check '/usr/bin/duocheck -m'    '-mv'

if ((failures)); then
    echo "$failures completion checks failed"
    exit 1
fi
echo "all completion checks passed"
