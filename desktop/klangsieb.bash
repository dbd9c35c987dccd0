# Bash completion for klangsieb, klangsieb-file and klangsieb-live: options, --set keys (as
# the installed klangsieb-file lists them, so they are never out of date) with the values of
# those that take words, memories, ALSA devices and files. Installed under each program's name.

_klangsieb_keys() {
    # Key and range columns of `klangsieb-file --list`, found by the header's positions.
    klangsieb-file --list 2>/dev/null | awk '
        NR == 1 { r = index($0, "RANGE"); d = index($0, "DEFAULT"); next }
        /^[a-z]/ { print $1 " " substr($0, r, d - r) }'
}

_klangsieb_set() {
    local cur=$1 key words range
    if [[ $cur == *=* ]]; then
        key=${cur%%=*}
        range=$(_klangsieb_keys | awk -v k="$key" '$1 == k { $1 = ""; print }')
        # Words such as on|off or butterworth|chebyshev; numbers are left to the listener.
        range=${range%% or *}
        range=${range// /}
        [[ $range == *"|"* && $range != *..* ]] || return
        words=${range//|/ }
        mapfile -t COMPREPLY < <(compgen -P "$key=" -W "$words" -- "${cur#*=}")
    else
        mapfile -t COMPREPLY < <(compgen -S "=" -W "$(_klangsieb_keys | awk '{print $1}')" -- "$cur")
        compopt -o nospace 2>/dev/null
    fi
}

_klangsieb_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # Bash splits KEY=VALUE at '=' into three words: the key, '=' and the value.
    if ((COMP_CWORD >= 2)) && [[ $cur == "=" && ${COMP_WORDS[COMP_CWORD - 2]} == --set ]]; then
        _klangsieb_set "$prev="
        COMPREPLY=("${COMPREPLY[@]/#*=/=}")
        return
    fi
    if ((COMP_CWORD >= 3)) && [[ $prev == "=" && ${COMP_WORDS[COMP_CWORD - 3]} == --set ]]; then
        _klangsieb_set "${COMP_WORDS[COMP_CWORD - 2]}=$cur"
        COMPREPLY=("${COMPREPLY[@]#*=}")
        return
    fi
    local options
    case ${COMP_WORDS[0]##*/} in
    klangsieb) options="--help --version" ;;
    klangsieb-file)
        options="--set --shift --config --preset --list --report --raw --rate --wav -o -j
                 --block --quiet --help --version --"
        ;;
    klangsieb-live)
        options="--in --out --list-devices --list --config --preset --set --shift --low-delay
                 --quiet --help --version"
        ;;
    esac
    case $prev in
    --set)
        _klangsieb_set "$cur"
        return
        ;;
    --preset)
        mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6" -- "$cur")
        return
        ;;
    --in | --out)
        mapfile -t COMPREPLY < <(compgen -W "default $(klangsieb-live --list-devices 2>/dev/null |
            awk '/^  / {print $1}')" -- "$cur")
        return
        ;;
    -o)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --shift | --rate | -j | --block) return ;;
    --config | --report)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ ${COMP_WORDS[0]##*/} == klangsieb-file ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

complete -F _klangsieb_complete klangsieb klangsieb-file klangsieb-live
