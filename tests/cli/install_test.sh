#!/usr/bin/env bash
# cmake --install into a fresh prefix gives the stripped program, its manual page, the shell
# completions and the copyright file; the installed program runs and names the version that
# CMake defines, as the manual page and the help do; groff renders the manual page without a
# single warning.
# Arguments: the cmake program, the build directory, the version (KVMAINT_VERSION).
set -euo pipefail
cmake_program="$1"
build="$2"
version="$3"
prefix="$(mktemp -d)"
trap 'rm -rf "${prefix}"' EXIT
fail() { echo "$*"; exit 1; }

"${cmake_program}" --install "${build}" --prefix "${prefix}" > /dev/null
for file in bin/kvmaint share/man/man1/kvmaint.1 share/bash-completion/completions/kvmaint \
            share/zsh/site-functions/_kvmaint share/doc/kvmaint/copyright; do
  [[ -f "${prefix}/${file}" ]] || fail "no ${file} in the prefix"
done
program="${prefix}/bin/kvmaint"
[[ -x "${program}" ]] || fail "${program} is not executable"
# Stripped: no symbol table, no debug information.
sections="$(readelf -S -W "${program}")"
grep -qE '\.(symtab|debug_info)' <<<"${sections}" && fail "the installed program is not stripped"

# One version everywhere: --version as GNU tools print it, the help's last line, the manual page.
expected="kvmaint ${version}
Copyright (C) "
[[ "$("${program}" --version)" == "${expected}"* ]] || fail "--version: $("${program}" --version)"
"${program}" --version | grep -qx "License MIT: <https://opensource.org/licenses/MIT>." ||
  fail "--version names no licence"
[[ "$("${program}" --help | tail -n 1)" == "kvmaint ${version};"* ]] || fail "--help names no version"
page="${prefix}/share/man/man1/kvmaint.1"
grep -q "^\.TH KVMAINT 1 \"[0-9]*\" \"kvmaint ${version}\"" "${page}" || fail "the page's version"
grep -q "@" "${page}" && fail "the manual page holds a placeholder"

warnings="$(groff -ww -z -man -Tutf8 "${page}" 2>&1)"
if [[ -n "${warnings}" ]]; then
  echo "groff warns about the manual page:"
  echo "${warnings}"
  exit 1
fi
text="$(groff -man -Tutf8 -P-cbou "${page}" 2>/dev/null)"
for section in "NAME" "SYNOPSIS" "THE FORM" "COMMANDS" "OPTIONS" "EXIT STATUS" "FILES" \
               "DICTIONARY FORMAT"; do
  grep -q "^${section}\$" <<<"${text}" || fail "no section ${section}"
done
echo "installed and rendered"
