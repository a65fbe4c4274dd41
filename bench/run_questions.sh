#!/usr/bin/env bash
# The questions of a maintainer: `kvmaint lookup` against `kvmaint list`, `kvmaint diff` against
# two lists, `kvmaint unknown` on a seeded 100 MB text against tr | sort -u | comm. Options go
# to questionbench.py (--rounds N, --corpora small large, --benches lookup diff unknown,
# --list-ref PROG, --budget-mib 32).
source "$(dirname "$0")/common.sh"
need_program
need_corpus
python3 "$BENCH/questionbench.py" "$@"
