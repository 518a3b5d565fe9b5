# bash completion for kvrctl, kvrsim and kvrtty             -*- shell-script -*-
# Installed as "kvrctl", "kvrsim" and "kvrtty" in bash-completion's completions folder.
# Subcommands and options are read from the programs' own --help output, so
# the completion always matches the installed version.

# _kvr_help_words HELP_TEXT SECTION: the first word of every entry of the
# "Subcommands:" or "Options:" section of CLI11 help text.
_kvr_help_words() {
    local line in_section=0
    while IFS= read -r line; do
        case $line in
            "$2:") in_section=1; continue ;;
            "") ;;
            [![:space:]]*) in_section=0 ;;
        esac
        ((in_section)) || continue
        case $2 in
            Subcommands)
                [[ $line =~ ^\ +([a-z][a-z0-9-]*) ]] && printf '%s\n' "${BASH_REMATCH[1]}" ;;
            Options)
                # "  -h,--help   text", "  --port UINT:INT in [1 - 65535]"
                [[ $line =~ ^\ +(-[^ ]+) ]] || continue
                local names=${BASH_REMATCH[1]}
                printf '%s\n' ${names//,/ } ;;
        esac
    done <<<"$1"
}

# _kvr_option_takes_value HELP_TEXT OPTION: true when the help shows a value
# type after the option's name (TEXT, INT, UINT:INT, TEXT=default, ...).
_kvr_option_takes_value() {
    local line
    while IFS= read -r line; do
        [[ $line =~ ^\ +(-[^ ]+)\ +([A-Z]+)([:=].*|\ .*)?$ ]] || continue
        local names=",${BASH_REMATCH[1]},"
        [[ $names == *",$2,"* ]] && return 0
    done <<<"$1"
    return 1
}

# _kvr_complete PROGRAM: completes the words of COMP_WORDS for PROGRAM.
_kvr_complete() {
    local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # Walk the words before the current one: subcommands lead deeper, option
    # values are skipped.
    local -a path=()
    local help word i
    help=$("${COMP_WORDS[0]}" --help 2>/dev/null) || help=$("$program" --help 2>/dev/null) || return 0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            [[ $word != *=* ]] && _kvr_option_takes_value "$help" "$word" && ((i++))
            continue
        fi
        # (A here-string, not a pipe: no broken pipe under pipefail.)
        if grep -qxF -- "$word" <<<"$(_kvr_help_words "$help" Subcommands)"; then
            path+=("$word")
            help=$("${COMP_WORDS[0]}" "${path[@]}" --help 2>/dev/null) || return 0
        fi
    done

    if [[ $prev == -* ]] && _kvr_option_takes_value "$help" "$prev"; then
        case $prev in
            --state-dir | --serial-dir)
                mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            --status)
                mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
            --line)
                mapfile -t COMPREPLY < <(compgen -W "8N1 8E1 8O1 7E1 7O1 8N2 7N2" -- "$cur") ;;
            --group)
                mapfile -t COMPREPLY < <(compgen -g -- "$cur") ;;
            --file | --password-file | --web-password-file | --profile | --devices | --results | -o | --output)
                mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
            --interface)
                mapfile -t COMPREPLY < <(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur") ;;
            --redo)
                mapfile -t COMPREPLY < <(compgen -W "all" -- "$cur") ;;
            --separator)
                mapfile -t COMPREPLY < <(compgen -W ", ;" -- "$cur") ;;
        esac
        if [[ $prev == --* && ${#COMPREPLY[@]} -gt 0 ]]; then
            compopt -o filenames 2>/dev/null
        fi
        return 0
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_kvr_help_words "$help" Options)" -- "$cur")
        return 0
    fi
    local subcommands
    subcommands=$(_kvr_help_words "$help" Subcommands)
    if [[ -n $subcommands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
        return 0
    fi
    # Positional arguments: files, as for "profile show FILE".
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_kvrctl() { _kvr_complete kvrctl; }
_kvrsim() { _kvr_complete kvrsim; }
_kvrtty() { _kvr_complete kvrtty; }
complete -F _kvrctl kvrctl
complete -F _kvrsim kvrsim
complete -F _kvrtty kvrtty

# ex: filetype=sh
