#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing: those the program needs,
# and with --test also those that only the tests and benchmarks need. Runs apt-get (update first)
# only when something is missing, through sudo when not root. All output goes to stderr so that
# callers' standard output stays theirs.
set -euo pipefail
exec 1>&2
cd "$(dirname "${BASH_SOURCE[0]}")"

with_tests=false
[[ "${1:-}" == --test ]] && with_tests=true

required=()
optional=()
while read -r name flags; do
  [[ -z "${name}" || "${name}" == \#* ]] && continue
  [[ " ${flags} " == *" test "* ]] && ! "${with_tests}" && continue
  if [[ " ${flags} " == *" optional "* ]]; then optional+=("${name}"); else required+=("${name}"); fi
done < packages.txt

if ! command -v dpkg-query >/dev/null; then
  echo "setup: no dpkg-query; not a Debian system, install by hand: ${required[*]} ${optional[*]}"
  exit 0
fi

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

missing_required=()
missing_optional=()
for p in "${required[@]}"; do installed "${p}" || missing_required+=("${p}"); done
for p in "${optional[@]}"; do installed "${p}" || missing_optional+=("${p}"); done
if (( ${#missing_required[@]} == 0 && ${#missing_optional[@]} == 0 )); then
  exit 0
fi

as_root=()
if (( EUID != 0 )); then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing packages and no sudo: ${missing_required[*]} ${missing_optional[*]}"
    (( ${#missing_required[@]} == 0 )) && exit 0
    exit 1
  fi
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
apt_get=("${as_root[@]}" apt-get -y -q -o Dpkg::Use-Pty=0)

echo "setup: installing ${missing_required[*]} ${missing_optional[*]}"
"${apt_get[@]}" update
if (( ${#missing_required[@]} > 0 )); then
  "${apt_get[@]}" install --no-install-recommends "${missing_required[@]}"
fi
for p in "${missing_optional[@]}"; do
  "${apt_get[@]}" install --no-install-recommends "${p}" ||
    echo "setup: optional package ${p} could not be installed; going on without it"
done
