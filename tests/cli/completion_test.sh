#!/usr/bin/env bash
# The shell completions: bash and zsh load them without a word on standard error, and complete
# "kvmaint li" to "list", an option of a command, and a dictionary file (*.DIC, *.dic) where a
# dictionary is asked for. zsh is driven in a pseudo-terminal of its own (zsh/zpty), as a user
# pressing Tab. Argument: the completions folder.
set -euo pipefail
completions="$1"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
fail() { echo "$*"; exit 1; }
cd "${work}"
touch one.DIC two.dic notes.txt
mkdir sub

# ---- bash: the function itself, with COMP_WORDS as readline would set them.
bash_complete() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _kvmaint
    printf "%s\n" "${COMPREPLY[@]}" | sort' bash "${completions}/kvmaint.bash" "$@"
}
errors="$(bash --norc --noprofile -c 'source "$1"; complete -p kvmaint >/dev/null' bash \
          "${completions}/kvmaint.bash" 2>&1)" || fail "bash: the script does not load: ${errors}"
[[ -z "${errors}" ]] || fail "bash says: ${errors}"
check_bash() {
  local expected="$1"
  shift
  local got
  got="$(bash_complete "$@" 2>&1)"
  [[ "${got}" == "${expected}" ]] || fail "bash: '$*' gives '${got}', not '${expected}'"
}
check_bash "list" kvmaint li
check_bash "check" kvmaint ch
check_bash "/I" kvmaint /I
check_bash "--sort" kvmaint add --so
check_bash "--create" kvmaint add --cr
check_bash "" kvmaint delete --cr
check_bash "--quiet" kvmaint check --q
check_bash "one.DIC
sub
two.dic" kvmaint list ""
check_bash "one.DIC" kvmaint check --dict o
check_bash "notes.txt
one.DIC
sub
two.dic" kvmaint add ""
check_bash "delete" kvmaint help de
check_bash "lookup" kvmaint lo
check_bash "delete
diff" kvmaint d
check_bash "--count" kvmaint unknown --c
check_bash "" kvmaint lookup ""
check_bash "one.DIC
sub
two.dic" kvmaint diff one.DIC ""

# ---- zsh: compinit in an interactive shell, then the line typed with Tab; a widget bound to
# Ctrl-X Ctrl-P writes the line as it stands into a file.
zsh_complete() {
  rm -f "${work}/buffer"
  zsh -f -c '
    zmodload zsh/zpty || exit 1
    zpty -b z zsh -f -i
    zpty -w z "fpath=($1 \$fpath); autoload -Uz compinit && compinit -u -D"
    zpty -w z "show() { print -r -- \"\$BUFFER\" > $3 }; zle -N show; bindkey \"^X^P\" show"
    zpty -wn z "$2"$'"'"'\t\x18\x10'"'"'
    for i in {1..200}; do
      [[ -s $3 ]] && break
      zpty -rt z out
      sleep 0.02
    done
    zpty -d z' zsh "${completions}" "$1" "${work}/buffer"
  cat "${work}/buffer" 2>/dev/null || true
}
errors="$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -D &&
          autoload -Uz +X _kvmaint' zsh "${completions}" 2>&1)" || fail "zsh: no _kvmaint: ${errors}"
[[ -z "${errors}" ]] || fail "zsh says: ${errors}"
check_zsh() {
  local expected="$1" line="$2" got
  got="$(zsh_complete "${line}" 2>&1)"
  [[ "${got}" == "${expected}" ]] || fail "zsh: '${line}' and Tab do not give '${expected}':
${got}"
}
check_zsh "kvmaint list " "kvmaint li"
check_zsh "kvmaint add --sort " "kvmaint add --so"
check_zsh "kvmaint check --dict one.DIC " "kvmaint check --dict o"
check_zsh "kvmaint unknown --count " "kvmaint unknown --co"
check_zsh "kvmaint diff one.DIC two.dic " "kvmaint diff one.DIC t"
echo "completions load and complete"
