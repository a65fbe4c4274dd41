#!/usr/bin/env bash
# Builds and tests kvmaint twice: build/ with warnings as errors, then build-asan/ with
# AddressSanitizer and UndefinedBehaviorSanitizer as well. Tests labelled "slow" are left out of
# the sanitizer run. Exits non-zero when a build or any test fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh --test
jobs="$(nproc)"
status=0

# The layers first: an include or a link across them fails the run.
scripts/check_layers.sh || status=1

# A failed build still tests what did build (make -k), so one broken part hides no other result.
export MAKEFLAGS="${MAKEFLAGS:-} -k"

cmake -S . -B build -DKV_WERROR=ON -DKV_SANITIZE=OFF -DKV_BUILD_TESTS=ON
cmake --build build -j"${jobs}" || status=1
ctest --test-dir build --output-on-failure -j"${jobs}" || status=1

# -O1 with line tables only: the sanitizer build compiles in about half the time and still
# reports with file and line.
cmake -S . -B build-asan -DKV_WERROR=ON -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
cmake --build build-asan -j"${jobs}" || status=1
ctest --test-dir build-asan --output-on-failure -j"${jobs}" -LE slow || status=1

if (( status != 0 )); then echo "test.sh: a build or a test failed" >&2; fi
exit "${status}"
