#!/usr/bin/env bash
# The dictionary engine's targets: the program under test (KVMAINT, default: built from this
# checkout) against today's program (KVMAINT_REF, default /work/today/build/kvmaint: commit
# c02a8a2) and reference commands, alternately in one session, on a disk file system.
# Options go to enginebench.py (--rounds N, --corpora small large, --benches merge add empty).
source "$(dirname "$0")/common.sh"
need_program
[[ -x $KVMAINT_REF ]] || { echo "no program at $KVMAINT_REF (set KVMAINT_REF)" >&2; exit 1; }
need_corpus
python3 "$BENCH/enginebench.py" "$@"
