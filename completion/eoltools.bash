# Bash completion for eolmend, escshow, escundo and duocheck.
# Installed once under each program's name, so the bash-completion loader
# finds it for any of the four; it needs nothing from bash-completion.

# File names for the word $1, with directories to descend into; a word
# ~NAME with no slash yet offers the home folders of the users so named.
_eoltools_files()
{
    local IFS=$'\n'
    if [[ $1 == '~'* && $1 != */* ]]; then
        COMPREPLY=($(compgen -P '~' -S / -u -- "${1#\~}"))
        compopt -o nospace 2>/dev/null
    else
        COMPREPLY=($(compgen -f -- "$1"))
    fi
    compopt -o filenames 2>/dev/null
}

# The word $1 as the shell reads it, quotes and backslashes taken away, in
# REPLY.
_eoltools_dequote()
{
    local word=$1 quote= c i
    REPLY=
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote= || REPLY+=$c
        elif [[ $c == '\' && ( -z $quote || ${word:i+1:1} == [\$\`\"\\] ) ]]; then
            ((i++))
            REPLY+=${word:i:1}
        elif [[ $c == '"' && $quote == '"' ]]; then
            quote=
        elif [[ -z $quote && ( $c == "'" || $c == '"' ) ]]; then
            quote=$c
        else
            REPLY+=$c
        fi
    done
}

# The file name $1 quoted as bash quotes a name it completes, in REPLY: a
# backslash before each character the shell would take apart, a leading
# ~NAME left as it is.
_eoltools_quote()
{
    local name=$1 head=
    [[ $name == '~'* ]] && head=${name%%/*}
    name=${name:${#head}}
    REPLY=$head
    if [[ -n $name ]]; then
        printf -v name '%q' "$name"
        REPLY+=$name
    fi
}

# A directory test for a completed name, whose ~ or ~NAME is the home of
# that user.
_eoltools_is_dir()
{
    local name=$1 user home
    if [[ $name == '~'* ]]; then
        user=${name%%/*}
        user=${user#\~}
        [[ $user == *[!A-Za-z0-9._-]* ]] && return 1
        eval "home=~$user"
        [[ $home == '~'* ]] && return 1
        name=$home${name:${#user}+1}
    fi
    [[ -d $name ]]
}

# Options of the program $1 that begin like the word $2; every program
# answers --help and --version.
_eoltools_options()
{
    local words
    case $1 in
        eolmend) words='-add -rm -q -sbl -noskip -safe -np -i -7bit -equal -v -V -check' ;;
        escshow) words='-w -o -qz -noqz -cont -cstr -cind' ;;
        escundo) words='-o' ;;
        duocheck) words='-s -q -v -V -VA -mv' ;;
    esac
    COMPREPLY=($(compgen -W "$words --help --version" -- "$2"))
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
    # An output name attached to -o. The word handed over is the one that
    # the reply replaces: after an opening quote it is the name alone.
    if [[ $program == esc* && $cur == -o?* ]]; then
        if [[ $2 != -o* ]]; then
            _eoltools_files "$2"
            return
        fi
        _eoltools_dequote "${2#-o}"
        local IFS=$'\n' typed=$REPLY name
        if [[ $typed == '~'* && $typed != */* ]]; then
            for name in $(compgen -u -- "${typed#\~}"); do COMPREPLY+=("-o~$name/"); done
        else
            for name in $(compgen -f -- "$typed"); do
                _eoltools_is_dir "$name" && name+=/
                _eoltools_quote "$name"
                COMPREPLY+=("-o$REPLY")
            done
        fi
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
