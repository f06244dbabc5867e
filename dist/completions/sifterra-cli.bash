# bash completion for sifterra-cli: options, the values of --sort, --format, --act and --keep,
# and folders for the operand and --protect.

_sifterra_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "=" breaks words: "--sort=na" arrives as "--sort" "=" "na", and "--sort=" as "--sort" "=".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        -s | --sort)
            mapfile -t COMPREPLY < <(compgen -W 'name size path' -- "$cur")
            return
            ;;
        -f | --format)
            mapfile -t COMPREPLY < <(compgen -W 'txt csv json' -- "$cur")
            return
            ;;
        -t | --threads)
            mapfile -t COMPREPLY < <(compgen -W '1 2 4 8 16 32 64 100' -- "$cur")
            return
            ;;
        --act)
            mapfile -t COMPREPLY < <(compgen -W 'trash delete link reflink' -- "$cur")
            return
            ;;
        --keep)
            mapfile -t COMPREPLY < <(compgen -W 'first oldest newest' -- "$cur")
            return
            ;;
        --protect)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        -m | --mask | -w | --word)
            COMPREPLY=()
            return
            ;;
        -o | --output)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)  # standard output
            return
            ;;
    esac

    # Options until a "--" ends them; after it, and for any other word, a folder.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && break
    done
    if ((i == COMP_CWORD)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-m --mask -n --no-subfolders -x
            --one-file-system -w --word -i --ignore-case -d --duplicates -t --threads -s --sort
            -f --format -0 --print0 -o --output -q --quiet --act --keep --protect --dry-run
            --no-cache -h --help --version --' -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _sifterra_cli sifterra-cli
