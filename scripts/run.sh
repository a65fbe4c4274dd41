#!/usr/bin/env bash
# Builds kvmaint into build/ and runs it with the given arguments. Set-up and build output goes to
# stderr, so standard output is the program's alone (in piped use, its final screen).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"${root}/scripts/setup.sh"
# Without the tests, which need packages of their own (scripts/setup.sh --test installs them).
cmake -S "${root}" -B "${root}/build" -DKV_BUILD_TESTS=OFF >&2
cmake --build "${root}/build" -j"$(nproc)" --target kvmaint >&2
exec "${root}/build/kvmaint" "$@"
