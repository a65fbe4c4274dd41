#!/usr/bin/env bash
# Checks that every source folder under src/ uses only the layers below it: each
# #include "FOLDER/..." or <FOLDER/...> (src/ is on every target's include path, so both reach
# the header) must name the folder itself or one the table allows, and each
# library's CMakeLists.txt may link only the kv_ libraries of those folders. Exits 1 and names
# every offending line when one does not.
#
#   strutil   nothing
#   files     strutil                      (files, paths, error numbers)
#   platform  files strutil                (the simulated PC, its front ends, the printer)
#   screen    platform strutil
#   windows   screen platform strutil
#   dictfile  files strutil                (the dictionary engine: no screen, no PC)
#   update    dictfile files strutil       (the update run below both front ends)
#   run       update dictfile windows screen platform files strutil   (the form)
#   cli       update dictfile files strutil                           (the command line)
#   app       anything                     (the program's entry: the only one that sees both)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

declare -A allowed=(
  [strutil]=""
  [files]="strutil"
  [platform]="files strutil"
  [screen]="platform strutil"
  [windows]="screen platform strutil"
  [dictfile]="files strutil"
  [update]="dictfile files strutil"
  [run]="update dictfile windows screen platform files strutil"
  [cli]="update dictfile files strutil"
  [app]="*"
)

status=0
for dir in "${root}"/src/*/; do
  layer="$(basename "${dir}")"
  if [[ ! -v allowed[${layer}] ]]; then
    echo "check_layers: src/${layer} has no entry in the layer table" >&2
    status=1
    continue
  fi
  may="${allowed[${layer}]}"
  [[ "${may}" == "*" ]] && continue

  # Includes: "folder/header.h" or <folder/header.h>, for every folder that is a layer.
  while IFS=: read -r file line text; do
    used="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]+)\/.*/\1/' <<<"${text}")"
    [[ "${used}" == "${layer}" ]] && continue
    [[ -d "${root}/src/${used}" ]] || continue
    if [[ " ${may} " != *" ${used} "* ]]; then
      echo "${file#"${root}/"}:${line}: ${layer} may not include ${used}/ (allowed: ${may:-nothing})" >&2
      status=1
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' \
             "${dir}"*.h "${dir}"*.cpp 2>/dev/null || true)

  # Links: kv_FOLDER libraries named in the folder's CMakeLists.txt.
  cmake="${dir}CMakeLists.txt"
  [[ -f "${cmake}" ]] || continue
  while IFS=: read -r line lib; do
    used="${lib#kv_}"
    [[ "${used}" == "${layer}" ]] && continue
    if [[ " ${may} " != *" ${used} "* ]]; then
      echo "src/${layer}/CMakeLists.txt:${line}: ${layer} may not link ${lib} (allowed: ${may:-nothing})" >&2
      status=1
    fi
  done < <(grep -noE 'kv_[a-z]+' "${cmake}" || true)
done

# The program is linked statically: <filesystem> (like the iostreams) brings a megabyte of
# locale code and several hundred KiB of resident memory into every run, for what a few system
# calls do. The tests may use it.
while IFS=: read -r file line _; do
  echo "${file#"${root}/"}:${line}: no <filesystem>, iostreams or <regex> in the program (see above)" >&2
  status=1
done < <(grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(filesystem|iostream|sstream|fstream|regex)>' \
           "${root}/src" || true)

if (( status == 0 )); then echo "check_layers: every include and link follows the layers"; fi
exit "${status}"
