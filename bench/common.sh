# Shared by the bench scripts (sourced, not run).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH="$ROOT/bench"
BUILD="${KV_BENCH_BUILD:-$ROOT/build-bench}"
# The corpora may be shared by several checkouts: KV_CORPUS_DIR names the folder.
export KV_CORPUS_DIR="${KV_CORPUS_DIR:-$BENCH/corpus}"
# "Today": the program as it was before the dictionary engine work (commit c02a8a2), built once.
export KVMAINT_REF="${KVMAINT_REF:-/work/today/build/kvmaint}"

# Installs the Debian packages that are missing (the word list, the comparison tools).
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Builds the program (the project's default build type) unless KVMAINT names one.
need_program() {
  if [[ -z ${KVMAINT:-} ]]; then
    cmake -S "$ROOT" -B "$BUILD" -DKV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j"$(nproc)" --target kvmaint >/dev/null
    KVMAINT="$BUILD/kvmaint"
  fi
  export KVMAINT
}

# Word lists (built once) and the program's own dictionaries (written again on every call, so
# that they come from the program being measured).
need_corpus() {
  need_packages wamerican-insane aspell time
  python3 "$BENCH/kvbench.py" corpus
}
