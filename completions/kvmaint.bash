# bash completion for kvmaint: the commands, their options, the form's switches, and dictionary
# files (*.DIC, *.dic) where a dictionary is asked for. Needs nothing of the bash-completion
# package; installed where it looks (share/bash-completion/completions/kvmaint), or sourced.

# Files for the word being completed: dictionaries (and directories to reach them), or any file.
_kvmaint_files() {
  local IFS=$'\n'
  if [[ $1 == dictionary ]]; then
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[Dd][Ii][Cc]' -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  compopt -o filenames 2>/dev/null
}

_kvmaint() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="list check add delete lookup diff unknown help"
  COMPREPLY=()

  # The first argument: a command, an option of the program, or the form's switches.
  if ((COMP_CWORD == 1)); then
    case $cur in
      -*) COMPREPLY=($(compgen -W "--help --version" -- "$cur")) ;;
      /*) COMPREPLY=($(compgen -W "/I /O /B /G /R /S" -- "$cur")) ;;
      *) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    esac
    return
  fi

  local command=${COMP_WORDS[1]}
  case $prev in
    --dict | --new)
      _kvmaint_files dictionary
      return
      ;;
    --rejects)
      _kvmaint_files any
      return
      ;;
  esac

  local options operands
  case $command in
    list) options="--dict --help" operands=dictionary ;;
    check) options="--dict --quiet --help" operands=dictionary ;;
    add) options="--dict --new --create --rejects --sort --backup --dry-run --quiet --help" operands=any ;;
    delete) options="--dict --new --rejects --sort --backup --dry-run --quiet --help" operands=any ;;
    lookup) options="--dict --quiet --help" operands=none ;;
    diff) options="--quiet --help" operands=dictionary ;;
    unknown) options="--dict --count --help" operands=any ;;
    help)
      ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
    *) return ;;  # the form takes switches only
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $operands != none ]]; then  # lookup's operands are words
    _kvmaint_files "$operands"
  fi
}

complete -F _kvmaint kvmaint
