# bash completion for tavrin (installed as <datadir>/bash-completion/completions/tavrin).
# Completes the commands, their options and the option values that have a fixed set; proofer
# names are not completed (finding them takes a discovery round).

_tavrin() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    local commands="list watch caps status send settings"
    local global="--api-version --language --log-level --trace --timeout --version --help"
    local settings="DebugFlags Workflow TAVRINTimeoutShort TAVRINTimeoutLong
        DiscoveryWaitTimeoutMsecs RetryDelay NumberRetries DiscoveryDisabled
        ControllerBlacklist TiffFileName DebugXml LogDiscovery CompressionEngine EncoderThreads"

    case "$prev" in
        --kind) COMPREPLY=($(compgen -W "discovered phantom all" -- "$cur")); return ;;
        --log-level) COMPREPLY=($(compgen -W "error warning info debug trace" -- "$cur")); return ;;
        --api-version) COMPREPLY=($(compgen -W "2 3 4 5 6 7 8 9 10" -- "$cur")); return ;;
        --language) COMPREPLY=($(compgen -W "en en-US de-DE" -- "$cur")); return ;;
        --timeout|--wait-for) return ;;
    esac

    # The command word and, for settings, its action.
    local command="" action="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --api-version|--language|--log-level|--timeout|--kind|--wait-for) ((i++)) ;;
            -*) ;;
            *)
                if [ -z "$command" ]; then
                    command=${words[i]}
                elif [ "$command" = settings ] && [ -z "$action" ]; then
                    action=${words[i]}
                fi
                ;;
        esac
    done

    local options=""
    case "$command" in
        "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
        list) options="--kind --wait-for --json" ;;
        watch) options="--json" ;;
        caps|status) options="--json" ;;
        send) options="--test-chart --band --media --layout --copies --name --screen --wait --abort-after --json" ;;
        settings)
            case "$action" in
                "") COMPREPLY=($(compgen -W "set reset --json" -- "$cur")); return ;;
                set|reset)
                    if [ "$prev" = "$action" ]; then
                        COMPREPLY=($(compgen -W "$settings" -- "$cur"))
                    elif [ "$action" = set ] && [ "$prev" = Workflow ]; then
                        COMPREPLY=($(compgen -W "NotCalibrated Calibrated Certified" -- "$cur"))
                    fi
                    return
                    ;;
            esac
            ;;
    esac
    COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _tavrin tavrin
