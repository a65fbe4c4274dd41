#!/usr/bin/env bash
# The update run against its floor (bench/floor.c): small changes, 10% merges, a new dictionary,
# check against list, peak memory. KVMAINT: the program (default: built from this checkout);
# KVMAINT_LIST_REF: the program at commit 9387336, for list's own target (left out when unset).
# Options go to floorbench.py (--rounds N, --corpora small large, --benches small merge empty
# check).
source "$(dirname "$0")/common.sh"
need_program
need_packages wamerican-insane aspell time
# The word lists and the reference coding only: the dictionaries are sealed from the reference.
python3 "$BENCH/kvbench.py" corpus --text-only
python3 "$BENCH/floorbench.py" "$@"
