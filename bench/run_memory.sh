#!/usr/bin/env bash
# Peak resident memory of the program (/usr/bin/time -v) at both corpus sizes, both modes.
source "$(dirname "$0")/common.sh"
need_program
need_corpus
python3 "$BENCH/kvbench.py" memory "$@"
