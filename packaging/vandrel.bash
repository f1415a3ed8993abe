# bash completion for vandrel: the verbs, each verb's options and their values, image files
# and block devices for SOURCE, and PATH@N for the partitions that "vandrel drives" finds.

_vandrel_options() {  # VERB: the options it takes
    local common="--drive --no-devices --help"
    case $1 in
        drives) echo "$common" ;;
        scan) echo "--format --fast --thorough --sort --files --dirs --condition $common" ;;
        view) echo "--hex --thorough $common" ;;
        recover) echo "--to --replace --thorough --prompted --yes --no-lock --hex --all --to-dir --original-dirs" \
                      "--create-dirs --long-names --progress --report $common" ;;
        clear) echo "--all --yes --no-lock --thorough --progress $common" ;;
        search) echo "--all --prompted --to --replace --yes --no-lock --hex $common" ;;
    esac
}

# SOURCE: image files and directories to reach them, block devices under /dev, and after
# PATH@ the partition numbers of PATH.
_vandrel_source() {  # COMMAND CUR
    local cur=$2
    if [[ $cur == *@* ]]; then
        local path=${cur%@*} n partitions=()
        [[ -f $path || -b $path ]] || return
        # "D:  ...  /path/disk.img@2 (FAT16, ...)": one line per partition.
        for n in $("$1" drives --no-devices "$path" 2>/dev/null | sed -n 's/.*@\([0-9][0-9]*\) (.*/\1/p'); do
            partitions+=("$path@$n")
        done
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "${partitions[*]}" -- "$cur"))
        return
    fi
    if [[ $cur == /dev/* ]]; then
        local f
        for f in "$cur"*; do
            if [[ -b $f ]]; then COMPREPLY+=("$f")
            elif [[ -d $f && ! -L $f ]]; then COMPREPLY+=("$f/")
            fi
        done
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace
        return
    fi
    _filedir
}

_vandrel() {
    local cur prev words cword
    _init_completion -n := || return

    local verbs="drives scan view recover clear search help"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$verbs --help --version" -- "$cur"))
        return
    fi
    local verb=${words[1]}
    case $prev in
        --format) COMPREPLY=($(compgen -W "table tsv json" -- "$cur")); return ;;
        --sort) COMPREPLY=($(compgen -W "name dir size" -- "$cur")); return ;;
        --condition) COMPREPLY=($(compgen -W "intact fragmented overwritten partial unknown" -- "$cur")); return ;;
        --to | --report) _filedir; return ;;
        --to-dir) _filedir -d; return ;;
        --files | --dirs) return ;;
        --drive)
            # X:=PATH: a letter, then a directory, image or device. Where "=" breaks words, as it
            # does by default, only the path after it is replaced.
            if [[ $cur == [A-Za-z]:=* ]]; then
                local letter=${cur:0:3}
                cur=${cur:3}
                _filedir
                [[ $COMP_WORDBREAKS == *=* ]] || COMPREPLY=("${COMPREPLY[@]/#/$letter}")
            fi
            return ;;
    esac
    if [[ $verb == help ]]; then
        ((cword == 2)) && COMPREPLY=($(compgen -W "${verbs% help}" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_vandrel_options "$verb")" -- "$cur"))
        return
    fi
    # The first word after the verb that is neither an option nor an option's value is SOURCE;
    # drives takes only sources.
    local i positional=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --drive | --format | --to | --to-dir | --sort | --files | --dirs | --condition | --report) ((i++)) ;;
            -*) ;;
            *) ((positional++)) ;;
        esac
    done
    if [[ $verb == drives ]] || ((positional == 0)); then
        _vandrel_source "$1" "$cur"
    fi
} &&
    complete -F _vandrel vandrel
