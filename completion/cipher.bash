# bash completion for cipher: the switches, then file names. A word of '/'
# and letters is offered the switches it begins (/p gives /P /PF /PT /PE, not
# /proc); paths only when no switch begins so (/ho gives /home).
_cipher() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    local switches="/P /PF /PT /PE /E /D /R /B /N /S /H /MP /MK"
    case "${prev^^}" in
        /P|/MP)
            # A passphrase or a length: nothing to offer.
            COMPREPLY=()
            return 0
            ;;
        /PF)
            COMPREPLY=($(compgen -f -- "$cur"))
            [ "$cur" = "" ] && COMPREPLY+=("-")
            return 0
            ;;
        /PE)
            COMPREPLY=()
            return 0
            ;;
    esac
    # The second value of /PE is no file name either.
    if [ "$COMP_CWORD" -ge 3 ] && [ "${COMP_WORDS[COMP_CWORD-2]^^}" = "/PE" ]; then
        COMPREPLY=()
        return 0
    fi
    if [ "$COMP_CWORD" -eq 1 ] && [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        return 0
    fi
    local IFS=$'\n'
    if [[ "$cur" =~ ^/[A-Za-z]*$ ]]; then
        COMPREPLY=($(compgen -W "${switches// /$'\n'}" -- "${cur^^}"))
        [ ${#COMPREPLY[@]} -gt 0 ] && return 0
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
}
complete -o filenames -o bashdefault -F _cipher cipher
