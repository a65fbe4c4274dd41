#!/usr/bin/env bash
# The command line's benchmarks: `kvmaint list` against `word-list-compress d`, `kvmaint add`
# against the form's piped run, `kvmaint add --sort` against `LC_ALL=C sort -u | kvmaint add -`.
# A benchmark whose subcommand the program does not have yet is skipped with a message.
# Options go to clibench.py (--rounds N, --corpora small large, --benches list add sort).
source "$(dirname "$0")/common.sh"
need_program
need_corpus
[[ -x $KVMAINT_REF ]] || unset KVMAINT_REF
python3 "$BENCH/clibench.py" "$@"
