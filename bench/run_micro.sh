#!/usr/bin/env bash
# Micro benchmarks (Google Benchmark) of EncodeRecord, DecodeRecord, the reader and the writer,
# with each result as a ratio to the memcpy reference of the same run. The words are the small
# corpus's when it exists. Extra options go to the benchmark program.
source "$(dirname "$0")/common.sh"
need_packages libbenchmark-dev
cmake -S "$ROOT" -B "$BUILD" -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target micro_bench >/dev/null
words="$KV_CORPUS_DIR/small/full.txt"
[[ -f $words ]] && export KV_BENCH_WORDS="$words"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BUILD/bench/micro_bench" --benchmark_out="$out" --benchmark_out_format=json "$@" >&2
python3 - "$out" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") != "aggregate"]
ref = next(b for b in runs if b["name"].startswith("BM_Reference_MemcpyRecords"))
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
ns = lambda b: b["real_time"] * scale[b["time_unit"]]
print(f"{'benchmark':<34} {'ns/word':>8} {'Mwords/s':>9} {'MB/s':>8} {'x memcpy':>9}")
for b in runs:
    per = ns(b) / b["words"]
    print(f"{b['name']:<34} {per:8.2f} {1e3 / per:9.1f} {b['bytes_per_second'] / 1e6:8.0f} "
          f"{ns(b) / ns(ref):9.1f}")
PY
