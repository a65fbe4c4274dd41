#!/usr/bin/env bash
# The program in a pseudo-terminal at 80x25 on the large corpus: is the progress line seen
# changing, and how long does the run take against the piped run?
source "$(dirname "$0")/common.sh"
need_program
need_corpus
python3 "$BENCH/kvbench.py" terminal "$@"
