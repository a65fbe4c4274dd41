#!/usr/bin/env bash
# cpack -G DEB builds a Debian package of the program: its control fields, and its contents as
# dpkg-deb lists them (the stripped program, the manual page, both completions, the copyright
# file, all under /usr).
# Arguments: the cpack program, the build directory, the version (KVMAINT_VERSION).
set -euo pipefail
cpack_program="$1"
build="$2"
version="$3"
out="$(mktemp -d)"
trap 'rm -rf "${out}"' EXIT
fail() { echo "$*"; exit 1; }

"${cpack_program}" -G DEB --config "${build}/CPackConfig.cmake" -B "${out}" > "${out}/log" 2>&1 ||
  { cat "${out}/log"; fail "cpack failed"; }
shopt -s nullglob
packages=("${out}"/*.deb)
(( ${#packages[@]} == 1 )) || fail "cpack made ${#packages[@]} packages"
deb="${packages[0]}"
[[ "$(basename "${deb}")" == "kvmaint_${version}_"*.deb ]] || fail "package name $(basename "${deb}")"
[[ "$(dpkg-deb -f "${deb}" Package)" == kvmaint ]] || fail "Package field"
[[ "$(dpkg-deb -f "${deb}" Version)" == "${version}" ]] || fail "Version field"
[[ -n "$(dpkg-deb -f "${deb}" Maintainer)" ]] || fail "no Maintainer"

listing="$(dpkg-deb -c "${deb}")"
echo "${listing}"
files="$(awk '$1 !~ /^d/ {print $6}' <<<"${listing}" | sort)"
expected="./usr/bin/kvmaint
./usr/share/bash-completion/completions/kvmaint
./usr/share/doc/kvmaint/copyright
./usr/share/man/man1/kvmaint.1
./usr/share/zsh/vendor-completions/_kvmaint"
[[ "${files}" == "${expected}" ]] || fail "the package holds:
${files}"
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/kvmaint$' <<<"${listing}" || fail "program's mode"

dpkg-deb -x "${deb}" "${out}/root"
program="${out}/root/usr/bin/kvmaint"
readelf -S -W "${program}" | grep -qE '\.(symtab|debug_info)' && fail "the program is not stripped"
[[ "$("${program}" --version | head -n 1)" == "kvmaint ${version}" ]] || fail "packaged --version"
grep -q "^License: Expat" "${out}/root/usr/share/doc/kvmaint/copyright" || fail "copyright file"
grep -q "the kvmaint developers" "${out}/root/usr/share/doc/kvmaint/copyright" || fail "copyright"
echo "package built"
