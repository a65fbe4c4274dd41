#!/usr/bin/env bash
# cmake --install into a fresh prefix gives bin/kvmaint and share/man/man1/kvmaint.1, the
# installed program runs, and groff renders the manual page without a single warning.
# Arguments: the cmake program, the build directory.
set -euo pipefail
cmake_program="$1"
build="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "${prefix}"' EXIT

"${cmake_program}" --install "${build}" --prefix "${prefix}" > /dev/null
[[ -x "${prefix}/bin/kvmaint" ]] || { echo "no ${prefix}/bin/kvmaint"; exit 1; }
page="${prefix}/share/man/man1/kvmaint.1"
[[ -f "${page}" ]] || { echo "no ${page}"; exit 1; }
[[ "$("${prefix}/bin/kvmaint" --version)" == "kvmaint 1.6C" ]] || { echo "installed program"; exit 1; }

warnings="$(groff -ww -z -man -Tutf8 "${page}" 2>&1)"
if [[ -n "${warnings}" ]]; then
  echo "groff warns about the manual page:"
  echo "${warnings}"
  exit 1
fi
text="$(groff -man -Tutf8 -P-cbou "${page}" 2>/dev/null)"
for section in "NAME" "SYNOPSIS" "THE FORM" "COMMANDS" "OPTIONS" "EXIT STATUS" "FILES" \
               "DICTIONARY FORMAT"; do
  grep -q "^${section}\$" <<<"${text}" || { echo "no section ${section}"; exit 1; }
done
echo "installed and rendered"
