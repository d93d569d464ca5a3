# bash completion for tonemill: its options, the values of -o, --output-dir, -j, --chip and
# --stereo, --format and --flac-level (in the next word or after '='), and recordings (PSG, YM, VTX) and folders as names. It needs bash alone, not the bash-completion package's
# helpers; installed as bash-completion's completions/tonemill, it is loaded on first use.

# The names a word can complete to: recordings (.psg, .ym, .vtx and .ay in any letter case) and folders.
_tonemill_names() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$1") $(compgen -f -X '!*.[pP][sS][gG]' -- "$1")
        $(compgen -f -X '!*.[yY][mM]' -- "$1") $(compgen -f -X '!*.[vV][tT][xX]' -- "$1")
        $(compgen -f -X '!*.[aA][yY]' -- "$1"))
    # A compgen that finds nothing fails; the completion has not.
    return 0
}

_tonemill() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options='-h --help -V --version -q --quiet -v --verbose -i --info --json -o --output --output-dir
        -j --jobs -u --update --stems --pcm16 --format --flac-level --tags --chip --clock --frame-rate
        --rate --stereo --loops --fade --no-effects --song --length --timing --'
    local IFS=$'\n'
    COMPREPLY=()
    # After a lone "--" every word is a name, whatever it looks like.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _tonemill_names "$cur"
            return 0
        fi
    done
    # "--rate=N": bash splits the word at '=' (COMP_WORDBREAKS), so that the option is the word
    # before the '='.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    # Letters together take the last one's value from the next word: "-qo", "-vj".
    case $prev in
        -o | --output | -[hVqviu]*o)
            # The output file, or a folder.
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return 0
            ;;
        -j | --jobs | -[hVqviu]*j)
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 8)")" -- "$cur"))
            return 0
            ;;
        --chip)
            IFS=$' \t\n'
            COMPREPLY=($(compgen -W "ay ym" -- "$cur"))
            return 0
            ;;
        --stereo)
            IFS=$' \t\n'
            COMPREPLY=($(compgen -W "mono abc acb bac bca cab cba" -- "$cur"))
            return 0
            ;;
        --format)
            IFS=$' \t\n'
            COMPREPLY=($(compgen -W "wav flac" -- "$cur"))
            return 0
            ;;
        --flac-level)
            IFS=$' \t\n'
            COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8" -- "$cur"))
            return 0
            ;;
        --timing)
            IFS=$' \t\n'
            COMPREPLY=($(compgen -W "format 128k" -- "$cur"))
            return 0
            ;;
        --clock | --frame-rate | --rate | --loops | --fade | --song | --length)
            # A number: nothing to offer.
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        IFS=$' \t\n'
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi
    _tonemill_names "$cur"
}

complete -o filenames -F _tonemill tonemill
