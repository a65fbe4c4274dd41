#!/usr/bin/env bash
# Builds the corpora in KV_CORPUS_DIR (default bench/corpus/): the word lists (small: the
# wamerican-insane list; large: ten times that), the shuffled lists, the small change files and
# the dictionaries written by the program. Files that exist are kept (the dictionaries are only
# checked); --force rebuilds everything.
source "$(dirname "$0")/common.sh"
need_packages wamerican-insane aspell time
need_program
python3 "$BENCH/kvbench.py" corpus "$@"
