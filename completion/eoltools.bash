# Bash completion for eolmend, escshow, escundo and duocheck.
# Installed once under each program's name, so the bash-completion loader
# finds it for any of the four; it needs nothing from bash-completion.

# File names for the word $1, with directories to descend into.
_eoltools_files()
{
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$1"))
    compopt -o filenames 2>/dev/null
}

# Options of the program $1 that begin like the word $2.
_eoltools_options()
{
    local words
    case $1 in
        eolmend) words='-add -rm -q -sbl -noskip -safe -np -i -7bit -equal -v -V' ;;
        escshow) words='-w -o -qz -noqz -cont -cstr -cind' ;;
        escundo) words='-o' ;;
        duocheck) words='-s -q -v -V -VA -mv' ;;
    esac
    COMPREPLY=($(compgen -W "$words" -- "$2"))
}

_eoltools()
{
    local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    # The word after an option that takes a value: a file name after -o,
    # nothing to offer after a number or a string.
    case $program:$prev in
        escshow:-o | escundo:-o) _eoltools_files "$cur"; return ;;
        eolmend:-i | escshow:-w | escshow:-cstr | escshow:-cind) return ;;
    esac
    # An output name attached to -o.
    if [[ $program == esc* && $cur == -o?* ]]; then
        local IFS=$'\n' name
        for name in $(compgen -f -- "${cur#-o}"); do
            [[ -d $name ]] && name+=/
            COMPREPLY+=("-o$name")
        done
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
        return
    fi

    # eolmend takes options only before its second file name.
    if [[ $program == eolmend ]]; then
        local i names=0
        for ((i = 1; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
                -i) ((i++)) ;;
                -*) ;;
                *) ((names++)) ;;
            esac
        done
        if ((names >= 2)); then
            _eoltools_files "$cur"
            return
        fi
    fi

    if [[ $cur == -* ]]; then
        _eoltools_options "$program" "$cur"
    else
        _eoltools_files "$cur"
    fi
}

complete -F _eoltools eolmend escshow escundo duocheck
