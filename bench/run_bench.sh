#!/usr/bin/env bash
# Whole-process timings: the piped program against sort -m -u, comm -23 and the
# word-list-compress pipeline on the same words. Options go to kvbench.py (--rounds N,
# --corpora small large, --modes A D). KV_BENCH_DIR puts the working files elsewhere.
source "$(dirname "$0")/common.sh"
need_program
need_corpus
python3 "$BENCH/kvbench.py" whole "$@"
