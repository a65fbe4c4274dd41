#!/usr/bin/env bash
# Builds bench/corpus/: the word lists (small: the wamerican-insane list; large: ten times that)
# and the dictionaries written by the program. --force rebuilds the word lists too.
source "$(dirname "$0")/common.sh"
need_packages wamerican-insane aspell time
need_program
python3 "$BENCH/kvbench.py" corpus "$@"
